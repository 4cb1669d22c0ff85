# Makes the manual page (cmake -P): its source with the project's version in
# place of @PROJECT_VERSION@ and the rows that ROWS_PROGRAM prints in place
# of the line @RUN_ENDINGS@.
#   cmake -DSOURCE=page.1.in -DOUTPUT=page.1 -DPROJECT_VERSION=... -DROWS_PROGRAM=... -P man-page.cmake
execute_process(COMMAND ${ROWS_PROGRAM} OUTPUT_VARIABLE RUN_ENDINGS OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
file(READ ${SOURCE} page)
string(CONFIGURE "${page}" page @ONLY)
file(WRITE ${OUTPUT} "${page}")
