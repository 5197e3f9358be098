# The documents' rule for seconds, as docs/testing.md ("The documents' rules")
# states it, against CLOSE_TIME_LIMIT_MS of src/appcontrol/appcontrol.h.
#
#   cmake -DSOURCE=<source folder> -P close_limit_in_docs.cmake
include(${SOURCE}/cmake/Facts.cmake)
wendaro_c_constant(limit_ms ${SOURCE}/src/appcontrol/appcontrol.h CLOSE_TIME_LIMIT_MS)
math(EXPR limit_s "${limit_ms} / 1000")

set(failed FALSE)
set(stating docs/user-readme.md java/${WENDARO_JAVA_CLASS_PATH})
file(GLOB others RELATIVE ${SOURCE} ${SOURCE}/README.md ${SOURCE}/CHANGELOG.md ${SOURCE}/docs/*.md)
list(REMOVE_ITEM others ${stating})
foreach(document ${stating} ${others})
    file(READ ${SOURCE}/${document} text)
    # The limit is spelled out ("20 seconds", "20-second"); other timings, such as
    # measured run times, are written with the unit's symbol ("137 s").
    string(REGEX MATCHALL "[0-9]+[ \n*]*(-second| seconds?)" figures "${text}")
    list(FIND stating ${document} stated_here)
    if(NOT figures AND stated_here GREATER -1)
        message(SEND_ERROR "${document} states no time limit in seconds; expected ${limit_s}")
        set(failed TRUE)
    endif()
    foreach(figure ${figures})
        string(REGEX MATCH "^[0-9]+" seconds "${figure}")
        if(NOT seconds EQUAL limit_s)
            message(SEND_ERROR "${document} says \"${figure}\"; CLOSE_TIME_LIMIT_MS is ${limit_ms}")
            set(failed TRUE)
        endif()
    endforeach()
    list(LENGTH figures count)
    message(STATUS "${document}: ${count} figures of ${limit_s} s")
endforeach()
