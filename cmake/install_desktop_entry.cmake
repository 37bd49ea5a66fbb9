# Install step: writes the desktop entry with Exec naming the installed executable.
# Set beforehand: MIROVAN_APP_ID, MIROVAN_SUMMARY (the entry's Comment), MIROVAN_DESKTOP_TEMPLATE,
# MIROVAN_INSTALL_BINDIR, MIROVAN_INSTALL_DATADIR and MIROVAN_ENTRY_DIR (where the entry is written
# before it is installed).
if(IS_ABSOLUTE "${MIROVAN_INSTALL_BINDIR}")
  set(executable "${MIROVAN_INSTALL_BINDIR}/mirovan")
else()
  set(executable "${CMAKE_INSTALL_PREFIX}/${MIROVAN_INSTALL_BINDIR}/mirovan")
endif()
# A path of plain characters stands as it is; any other is quoted as the desktop entry format
# asks: ", `, $ and \ escaped inside the quotes, every \ doubled again for the string value, and
# % doubled for the field codes.
if(executable MATCHES "^[A-Za-z0-9/._+-]+$")
  set(MIROVAN_DESKTOP_EXEC "${executable}")
else()
  string(REPLACE "\\" "\\\\" quoted "${executable}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(MIROVAN_DESKTOP_EXEC "\"${quoted}\"")
endif()
set(entry "${MIROVAN_ENTRY_DIR}/${MIROVAN_APP_ID}.desktop")
configure_file("${MIROVAN_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MIROVAN_INSTALL_DATADIR}/applications" TYPE FILE FILES "${entry}")
