/*
 * Start-up ignores its four arguments and only converts InitializeFramework's bool to BOOL.
 */
#include "platform/framework/app.h"

#include "platform/face.h"

BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPWSTR, int) { return platform::InitializeFramework() ? TRUE : FALSE; }
