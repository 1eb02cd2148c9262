# qx_write_desktop_entry(<file> <command path> <icon name> <window class>): the
# applications menu's entry of the meter; docks match the windows to it by
# their WM_CLASS. The command's path is quoted as the entry's Exec
# key asks whenever it holds more than plain path characters, so an install
# prefix with blanks or quotes still starts the right file.
function(qx_write_desktop_entry file command icon wm_class)
  set(exec "${command}")
  if(NOT command MATCHES "^[A-Za-z0-9/._+-]+$")
    # Inside double quotes: backslash, quote, backtick and dollar take a
    # backslash; then every backslash is doubled once more for the string value.
    string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" quoted "${command}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(exec "\"${quoted}\"")
  endif()
  message(STATUS "Installing: ${file}")
  file(WRITE "${file}" "[Desktop Entry]
Type=Application
Name=Quorrix DPS meter
GenericName=Damage meter
GenericName[ru]=Счётчик урона
Comment=Live damage meter for Aion 2
Comment[ru]=Quorrix DPS meter — счётчик урона для Aion 2
Exec=${exec}
Icon=${icon}
StartupWMClass=${wm_class}
Terminal=false
Categories=Game;
Keywords=dps;damage;meter;aion;
")
endfunction()
