# Every object of the Windows build sees the wide API names and the C99
# printf family ("%ls" and the sized vswprintf behave as on other systems);
# trace messages name source files from the top of the tree, not from the
# machine that built the program.
target_compile_definitions(kl_system_settings INTERFACE UNICODE _UNICODE __USE_MINGW_ANSI_STDIO=1)
target_compile_options(kl_system_settings INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# The programs link statically so that they need no DLL beside them, only
# the system's own.
set(KL_WINDOWS_SYSTEM_LIBRARIES setupapi oleaut32 bcrypt crypt32)
