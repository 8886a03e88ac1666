# The camera vendor's library for the package (VFU_VENDOR_LIBRARY): the
# programs load it at run time by its SONAME, and the package holds the file
# itself under that name, stripped. Used by the top CMakeLists.txt and
# packaging/CMakeLists.txt, and by the package checks on their own.

# vfu_vendor_library_name(<given> <file_var> <name_var>): the file the
# links of <given> lead to, and the name to load it by (its SONAME, or the
# given file name when it has none).
function(vfu_vendor_library_name given file_var name_var)
    get_filename_component(file "${given}" REALPATH)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
        message(FATAL_ERROR "VFU_VENDOR_LIBRARY: no file ${given}")
    endif()
    if(NOT CMAKE_READELF)
        find_program(CMAKE_READELF readelf REQUIRED)
    endif()
    execute_process(COMMAND ${CMAKE_READELF} -d "${file}"
        OUTPUT_VARIABLE dynamic RESULT_VARIABLE result ERROR_QUIET)
    if(NOT result EQUAL 0 OR NOT dynamic MATCHES "Dynamic section")
        message(FATAL_ERROR "VFU_VENDOR_LIBRARY: ${file} is not a shared library")
    endif()
    if(dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
        set(name "${CMAKE_MATCH_1}")
    else()
        get_filename_component(name "${given}" NAME)
    endif()
    set(${file_var} "${file}" PARENT_SCOPE)
    set(${name_var} "${name}" PARENT_SCOPE)
endfunction()

# vfu_install_vendor_library(<file> <name> <destination>): installs the
# file as <destination>/<name>, mode 644, stripped as Debian strips shared
# libraries (debug information, symbols not needed for linking, the
# compiler's notes).
function(vfu_install_vendor_library file name destination)
    if(NOT CMAKE_STRIP)
        find_program(CMAKE_STRIP strip REQUIRED)
    endif()
    install(FILES "${file}" DESTINATION ${destination} RENAME ${name}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    install(CODE "
        set(vendor_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            --strip-unneeded \"\${vendor_file}\" COMMAND_ERROR_IS_FATAL ANY)
    ")
endfunction()
