# Installs the build into PREFIX and checks what a sysop gets there: the
# program, the manual page (formatted without a warning), the sample node
# and its mail program, still executable.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE Result OUTPUT_QUIET)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${Result}")
endif()
foreach(Path bin/postoffice share/man/man1/postoffice.1 share/postoffice/sample/node/node.cfg
        share/postoffice/sample/node/mailbox.lst share/postoffice/sample/mail/mail.sh
        share/doc/postoffice/README.md)
  if(NOT EXISTS ${PREFIX}/${Path})
    message(FATAL_ERROR "not installed: ${Path}")
  endif()
endforeach()
foreach(Program bin/postoffice share/postoffice/sample/mail/mail.sh)
  execute_process(COMMAND test -x ${PREFIX}/${Program} RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "not executable: ${Program}")
  endif()
endforeach()
find_program(GROFF groff)
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PREFIX}/share/man/man1/postoffice.1
                  ERROR_VARIABLE Warnings RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0 OR NOT Warnings STREQUAL "")
    message(FATAL_ERROR "the manual page does not format cleanly: ${Warnings}")
  endif()
endif()
