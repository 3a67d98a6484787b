# velsim's smoke run: two turns, then the report must show both turns' rows for six
# companies, scheduled deliveries, and the plot one line per company.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${VELSIM} --seed 3 --turns 2 --keys 80 --out ${OUT} RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "velsim ended with ${rc}: ${err}")
endif()
file(READ ${OUT}/summary.txt summary)
if(NOT summary MATCHES "turns=2 " OR NOT summary MATCHES "troubles=0 ")
  message(FATAL_ERROR "summary: ${summary}")
endif()
if(summary MATCHES "deliveries=0 ")
  message(FATAL_ERROR "no delivery settled in two turns: ${summary}")
endif()
set(company " [-0-9]+ / [0-4] / [0-9]+ \\|")  # bank / trains / railroads
file(STRINGS ${OUT}/report.md rows
     REGEX "^\\| [12] \\|${company}${company}${company}${company}${company}${company}$")
list(LENGTH rows n)
if(NOT n EQUAL 2)
  message(FATAL_ERROR "expected the rows of turns 1 and 2 for six companies, found ${n}")
endif()
file(STRINGS ${OUT}/banks.svg lines REGEX "<polyline")
list(LENGTH lines n)
if(NOT n EQUAL 6)
  message(FATAL_ERROR "expected six lines in the plot, found ${n}")
endif()
