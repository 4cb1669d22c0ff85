// The program's entry, with wide arguments; the program's own name at 0.
#pragma once

int wmain(int argc, wchar_t* argv[], wchar_t* envp[]);
