# Writes the manual page from the program's own --help texts, so that the two never disagree:
# the main help, then the help of every command and of every command below it.
#   cmake -DPROGRAM=... -DOUTPUT=... -DVERSION=... -DDATA_HOME=... -P man_page.cmake
cmake_minimum_required(VERSION 3.25)

# The help of `args` (a list), run with a scratch data folder so that nothing of the user's is touched.
function(qrv_help out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${DATA_HOME} XDG_CONFIG_HOME=${DATA_HOME}
                          ${PROGRAM} ${ARGN} --help
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "`quorvane ${ARGN} --help` failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The command names listed under "Subcommands:" of a help text.
function(qrv_commands text out)
  set(names "")
  set(inside FALSE)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[A-Za-z]")
      set(inside FALSE)
      if(line MATCHES "^Subcommands:")
        set(inside TRUE)
      endif()
    elseif(inside AND line MATCHES "^  ([a-z][a-z0-9-]*)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Help text as preformatted roff: backslashes escaped, no line read as a request.
function(qrv_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

qrv_help(main_help)
qrv_commands("${main_help}" commands)
# The help's first line, "Quorvane keeps ... folder.", becomes "keeps ... folder".
string(REGEX MATCH "^[^\n]*" summary "${main_help}")
string(REGEX REPLACE "^Quorvane " "" summary "${summary}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
qrv_roff("${main_help}" main_roff)
string(TIMESTAMP today "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH, when set, fixes it

set(page ".TH QUORVANE 1 \"${today}\" \"Quorvane ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nquorvane \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n.B quorvane\n[\\fIOPTIONS\\fR] [\\fICOMMAND\\fR ...]\n")
string(APPEND page ".SH DESCRIPTION\nWithout a command, \\fBquorvane\\fR runs in the desktop's tray, or without a window "
                   "with \\fB\\-\\-headless\\fR or where there is no display.\n")
string(APPEND page "${main_roff}")
if(commands)
  string(APPEND page ".SH COMMANDS\n")
endif()
foreach(command IN LISTS commands)
  qrv_help(help ${command})
  qrv_roff("${help}" roff)
  string(APPEND page ".SS ${command}\n${roff}")
  qrv_commands("${help}" subcommands)
  foreach(sub IN LISTS subcommands)
    qrv_help(help ${command} ${sub})
    qrv_roff("${help}" roff)
    string(APPEND page ".SS \"${command} ${sub}\"\n${roff}")
  endforeach()
endforeach()
string(APPEND page ".SH FILES\n.TP\n\\fI$XDG_DATA_HOME/Quorvane\\fR (else \\fI~/.local/share/Quorvane\\fR)\n"
                   "The settings, the list of shares and the lists of versions.\n"
                   ".TP\n\\fI$XDG_CONFIG_HOME/autostart/quorvane.desktop\\fR\nPresent while Quorvane starts with the desktop.\n")
string(APPEND page ".SH SEE ALSO\n\\fBsystemctl\\fR(1), \\fBloginctl\\fR(1)\n")
file(WRITE "${OUTPUT}" "${page}")
