# tyrn_add_junit_runs(NAME JAR <jar target> LIB <library target> [TIMEOUT s]
#                     [KINDS plain secure] [PROXY_TICKET] [STANDIN_ARGS ...]
#                     [ENVIRONMENT ...])
# Runs every JUnit test of a jar in a real Java machine with JNI checking on,
# the natives loaded from LIB, under a stand-in cluster of each kind: tests
# NAME_plain and NAME_secure (or NAME alone for a single kind). A secure run
# holds an ordinary user's ticket, or with PROXY_TICKET one that may act for
# other users, for tests that serve several users. A JNI warning fails a
# run; so does a run that does not end by itself.
function(tyrn_add_junit_runs name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PROXY_TICKET" "JAR;LIB;TIMEOUT"
    "KINDS;STANDIN_ARGS;ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  if(NOT arg_KINDS)
    set(arg_KINDS plain secure)
  endif()
  list(LENGTH arg_KINDS kinds)
  get_target_property(test_jar ${arg_JAR} JAR_FILE)
  get_target_property(standin_jar tyrn_standin_java JAR_FILE)
  foreach(kind ${arg_KINDS})
    set(flags ${arg_STANDIN_ARGS})
    if(kind STREQUAL "secure")
      if(arg_PROXY_TICKET)
        list(PREPEND flags --proxy-ticket)
      endif()
      list(PREPEND flags --secure)
    endif()
    set(test ${name}_${kind})
    if(kinds EQUAL 1)
      set(test ${name})
    endif()
    add_test(NAME ${test}
      COMMAND $<TARGET_FILE:tyrn-standin> ${flags} --
        ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Dtyrn.lib=$<TARGET_FILE:${arg_LIB}>
        -jar ${TYRN_JUNIT_CONSOLE} --disable-banner --details=summary --fail-if-no-tests
        --class-path ${test_jar}:${standin_jar} --scan-class-path ${test_jar})
    set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT}
      FAIL_REGULAR_EXPRESSION "WARNING|SIGPIPE handler modified|FATAL ERROR|Exception in thread")
    if(arg_ENVIRONMENT)
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
  endforeach()
endfunction()
