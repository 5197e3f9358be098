# The processors of processors.tsv (the one home of their facts; its header
# says what each column means) as CMake variables: WENDARO_PROCESSORS, the
# folders of their rows, and WENDARO_PROCESSOR_<folder>_<column> for each cell.
#
#   wendaro_processor_of_toolchain(OUT)   OUT: the folder of the row whose
#                                         toolchain file is this build's
include_guard(GLOBAL)

get_filename_component(wendaro_processors_file "${CMAKE_CURRENT_LIST_DIR}/../processors.tsv" ABSOLUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wendaro_processors_file}")
file(STRINGS "${wendaro_processors_file}" wendaro_processor_lines REGEX "^[^#]")
list(POP_FRONT wendaro_processor_lines wendaro_processor_header)
string(REPLACE "\t" ";" wendaro_processor_columns "${wendaro_processor_header}")
list(LENGTH wendaro_processor_columns wendaro_processor_column_count)
set(WENDARO_PROCESSORS "")
foreach(line IN LISTS wendaro_processor_lines)
    string(REPLACE "\t" ";" cells "${line}")
    list(LENGTH cells count)
    if(NOT count EQUAL wendaro_processor_column_count)
        message(FATAL_ERROR "${wendaro_processors_file}: a row of ${count} columns, not "
                            "${wendaro_processor_column_count}: ${line}")
    endif()
    list(GET cells 0 folder)
    list(APPEND WENDARO_PROCESSORS ${folder})
    foreach(column cell IN ZIP_LISTS wendaro_processor_columns cells)
        set(WENDARO_PROCESSOR_${folder}_${column} "${cell}")
    endforeach()
endforeach()

function(wendaro_processor_of_toolchain out)
    get_filename_component(toolchain "${CMAKE_TOOLCHAIN_FILE}" NAME)
    foreach(folder IN LISTS WENDARO_PROCESSORS)
        get_filename_component(row_toolchain "${WENDARO_PROCESSOR_${folder}_toolchain}" NAME)
        if(toolchain STREQUAL row_toolchain)
            set(${out} ${folder} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "the toolchain file '${CMAKE_TOOLCHAIN_FILE}' is no processor's of processors.tsv")
endfunction()
