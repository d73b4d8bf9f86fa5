# Run by CTest after the end-to-end tests have been discovered (E2E_TESTS
# names them). Each test has its own tmux server, node directory and
# ports, so they run side by side, but a test that checks a wall time
# against a bound (a door that ends within a second, a flood taken within
# seconds) or the order of two processes' steps (the caller's line raw
# again when the door's text arrives) measures the machine as well as the
# door when the processors are busy:
# - those take two processors, so that at a parallel level of two they run
#   with nothing beside them, and at a higher level with fewer;
# - the flood during the probes, which bounds the time of a door racing a
#   flooding caller on every processor, runs alone at any level.
set(E2E_TIMED_SUITES
    "Fault" "FaultRows" "SpecialFiles" "CallAtTheMenu" "MailEnding" "MailCaller" "HangUp"
    "SampleMail")
set(E2E_ALONE "Fault.AFloodDuringTheProbesDoesNotHoldTheDoor")
foreach(Test IN LISTS E2E_TESTS)
  list(FIND E2E_ALONE "${Test}" Alone)
  if(NOT Alone EQUAL -1)
    set_tests_properties("${Test}" PROPERTIES RUN_SERIAL TRUE)
    continue()
  endif()
  foreach(Suite IN LISTS E2E_TIMED_SUITES)
    if(Test MATCHES "^([A-Za-z0-9_]+/)?${Suite}\\.")
      set_tests_properties("${Test}" PROPERTIES PROCESSORS 2)
      break()
    endif()
  endforeach()
endforeach()
