# What `cmake --install` (./kv install PREFIX) puts where, and the Debian package (./kv package).
#
#   bin/                      kvhost, kvcrashsrv
#   lib/                      libkavori, libkvagent, libkvnetconf, libkvmodbus
#   lib/kavori/modules/       prometheus.kvx, netconf.kvx, weather.kvx, gps.kvx
#   lib/pkgconfig/            kvnetconf.pc, kvmodbus.pc
#   include/kavori/           the base library headers (libkvnetconf's headers use them)
#   include/kvnetconf/        libkvnetconf's headers
#   include/                  kvmodbus.h (installed by libs/modbus)
#   share/kavori/examples/    agent.conf
#
# Every installed binary finds its libraries through a RUNPATH relative to itself, and kvhost
# finds the modules through KV_MODULE_DIR_FROM_BIN, so an installed tree works wherever it is
# unpacked, without LD_LIBRARY_PATH or a ModuleDirectory setting.
# Components left out by KV_ONLY are left out of the install as well.

set(KV_INSTALL_MODULE_DIR lib/kavori/modules)
# The package carries the agent version the modules report (one place: kv_agent.h).
file(STRINGS ${KV_SOURCE_ROOT}/host/include/kv_agent.h kv_version_line REGEX "define KV_AGENT_VERSION_STRING_A ")
string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" KV_PACKAGE_VERSION "${kv_version_line}")

foreach(lib kavori kvagent kvnetconf)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${lib} LIBRARY DESTINATION lib)
  endif()
endforeach()
if(TARGET kvmodbus)
  set_target_properties(kvmodbus PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

foreach(program kvhost kvcrashsrv)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${program} RUNTIME DESTINATION bin)
  endif()
endforeach()
# kvhost looks for modules beside itself, in [Agent] ModuleDirectory, then here.
if(TARGET kvhost)
  target_compile_definitions(kvhost PRIVATE KV_MODULE_DIR_FROM_BIN="../${KV_INSTALL_MODULE_DIR}")
endif()

foreach(module prometheus netconf weather gps)
  if(TARGET ${module})
    set_target_properties(${module} PROPERTIES INSTALL_RPATH "$ORIGIN/../..")
    install(TARGETS ${module} LIBRARY DESTINATION ${KV_INSTALL_MODULE_DIR})
  endif()
endforeach()

install(DIRECTORY ${KV_SOURCE_ROOT}/host/include/ DESTINATION include/kavori FILES_MATCHING PATTERN "*.h")
install(FILES ${KV_SOURCE_ROOT}/examples/agent.conf DESTINATION share/kavori/examples)

if(TARGET kvnetconf)
  install(DIRECTORY ${KV_SOURCE_ROOT}/libs/netconf/include/ DESTINATION include/kvnetconf
          FILES_MATCHING PATTERN "*.h")
  # The installed file locates the prefix from its own place, so the tree can be moved; the
  # build-tree one (build/lib/pkgconfig) points at the sources and the built library.
  set(KVNETCONF_PC_VERSION ${KV_PACKAGE_VERSION})
  set(KVNETCONF_PC_LIBDIR "\${pcfiledir}/..")
  set(KVNETCONF_PC_CFLAGS "-I\${pcfiledir}/../../include/kvnetconf -I\${pcfiledir}/../../include/kavori")
  configure_file(${KV_SOURCE_ROOT}/libs/netconf/kvnetconf.pc.in ${CMAKE_BINARY_DIR}/install/kvnetconf.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/kvnetconf.pc DESTINATION lib/pkgconfig)
  set(KVNETCONF_PC_LIBDIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(KVNETCONF_PC_CFLAGS "-I${KV_SOURCE_ROOT}/libs/netconf/include -I${KV_SOURCE_ROOT}/host/include")
  configure_file(${KV_SOURCE_ROOT}/libs/netconf/kvnetconf.pc.in ${CMAKE_BINARY_DIR}/lib/pkgconfig/kvnetconf.pc @ONLY)
endif()

# ./kv package: a Debian package of the same tree under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavori-extensions)
set(CPACK_PACKAGE_VERSION ${KV_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Kavori agent extensions: prometheus, netconf, weather and gps modules, libkvnetconf, libkvmodbus, kvcrashsrv, kvhost")
set(CPACK_PACKAGE_CONTACT "Kavori extensions team <extensions@kavori.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Dependencies on the Debian libraries come from dpkg-shlibdeps; our own libraries are in the
# package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
