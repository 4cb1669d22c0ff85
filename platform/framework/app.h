// The framework's start-up initialisation of the program's module.
#pragma once

#include "platform/win32api.h"

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand);
