# Writes the linker version script that exports exactly the names in the given lists (see
# cmake/exported_symbols.txt) and keeps everything else, standard-library template instances
# included, local to the library.
#   ovel_write_version_script(OUTPUT file LISTS list...)
function(ovel_write_version_script)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "LISTS")
  set(c_names "")
  set(cxx_names "")
  foreach(list IN LISTS arg_LISTS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(STRINGS ${list} lines)
    foreach(line IN LISTS lines)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      # C++ names are matched in their demangled form; C names and C++ globals at namespace
      # scope are not mangled. A signature that names FILE or a standard-library type is
      # spelled differently by each C and C++ library, so it is matched by the function's name
      # alone (a quoted entry is matched exactly, and one that matches nothing stops a link
      # with --no-undefined-version).
      if(line MATCHES "std::|FILE\\*")
        string(REGEX REPLACE "\\(.*" "" function "${line}")
        string(APPEND cxx_names "      ${function}*;\n")
      elseif(line MATCHES "[(:]")
        string(APPEND cxx_names "      \"${line}\";\n")
      else()
        string(APPEND c_names "    ${line};\n")
      endif()
    endforeach()
  endforeach()
  set(script "/* Written by cmake/version_script.cmake from cmake/exported_symbols*.txt. */\n{\n  global:\n${c_names}    extern \"C++\" {\n${cxx_names}    };\n  local:\n    *;\n};\n")
  # Written only when it changes, so that a reconfigure does not relink the library.
  file(WRITE ${arg_OUTPUT}.new "${script}")
  configure_file(${arg_OUTPUT}.new ${arg_OUTPUT} COPYONLY)
endfunction()
