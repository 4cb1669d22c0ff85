/*
 * Hands the arguments to wintest::RunAll and exits with its result.
 */
#include "tests/face_windows/check.h"

int main(int argc, char** argv) { return wintest::RunAll(argc, argv); }
