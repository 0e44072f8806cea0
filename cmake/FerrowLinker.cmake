# ferrow_choose_linker(): links with the first linker of the candidates that is there, new enough and
# passes the compiler's check of -fuse-ld, else with the compiler's default, and says which on the configure
# output ("Linker: ..."), with the true reason each candidate before it was passed over.
#
# A fast linker: the many test programs link several times faster than with ld. mold before 2.4.0 can put
# the thread-local block at the start of the range made read-only after relocation, and the program then
# fails to load ("cannot apply additional memory protection after relocation"): it is used only from 2.4.0.
include(CheckLinkerFlag)

function(ferrow_choose_linker)
  set(linker "default")
  set(passed_over "")
  # Each candidate: its name (-fuse-ld=NAME, the program ld.NAME or NAME) and the least version taken.
  foreach(candidate IN ITEMS "mold 2.4.0" "lld 0")
    separate_arguments(candidate UNIX_COMMAND "${candidate}")
    list(GET candidate 0 name)
    list(GET candidate 1 least)
    string(TOUPPER "${name}" upper)
    find_program(FERROW_${upper} NAMES ld.${name} ${name})
    if(NOT FERROW_${upper})
      continue()
    endif()
    execute_process(COMMAND ${FERROW_${upper}} --version OUTPUT_VARIABLE version ERROR_QUIET)
    string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" version "${version}")
    if(least AND NOT version VERSION_GREATER_EQUAL least)
      list(APPEND passed_over
           "${name} ${version} is older than ${least}, whose programs may not load")
      continue()
    endif()
    check_linker_flag(CXX -fuse-ld=${name} FERROW_HAVE_${upper})
    if(NOT FERROW_HAVE_${upper})
      list(APPEND passed_over "${name} ${version} failed the check of -fuse-ld=${name}")
      continue()
    endif()
    set(linker "${name} ${version}")
    add_link_options(-fuse-ld=${name})
    break()
  endforeach()
  if(passed_over)
    list(JOIN passed_over "; " passed_over)
    message(STATUS "Linker: ${linker} (${passed_over})")
  else()
    message(STATUS "Linker: ${linker}")
  endif()
endfunction()
