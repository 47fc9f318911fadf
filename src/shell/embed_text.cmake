# A text file of the shell's sources built into the program as a C++ string literal, made at build time:
#   include(src/shell/embed_text.cmake)
#   shell_embed_text(<target> <source> <header>)
# gives <target> the generated header <header> (under its binary folder's generated/) holding the text of
# <source> as one raw string literal; the header is made again whenever <source> changes.
# Run as a script (cmake -DIN=<source> -DOUT=<header> -P embed_text.cmake) it writes that header.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" text)
  string(FIND "${text}" ")EMBEDDED\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${IN} holds the delimiter )EMBEDDED\" and cannot be embedded")
  endif()
  set(content "R\"EMBEDDED(${text})EMBEDDED\"\n")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" before)
    if(before STREQUAL content)
      return()  # unchanged: nothing that includes it is compiled again
    endif()
  endif()
  file(WRITE "${OUT}" "${content}")
  return()
endif()

set(SHELL_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(shell_embed_text target source header)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${header})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${out} -P ${SHELL_EMBED_TEXT_SCRIPT}
    DEPENDS ${source} ${SHELL_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
