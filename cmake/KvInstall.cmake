# What `cmake --install` (./kv install PREFIX, and the Debian packages of ./kv package) puts
# where. LIB is lib (lib/<multiarch> for the prefix /usr on Debian, see GNUInstallDirs).
#
#   bin/                      kvhost, kvcrashsrv
#   LIB/                      libkavori, libkvagent, libkvnetconf, libkvmodbus (versioned, with
#                             the unversioned links that the linker uses)
#   LIB/kavori/modules/       prometheus.kvx, netconf.kvx, weather.kvx, gps.kvx
#   LIB/pkgconfig/            kvnetconf.pc, kvmodbus.pc
#   include/kavori/           the base library headers (libkvnetconf's headers use them)
#   include/kvnetconf/        libkvnetconf's headers
#   include/                  kvmodbus.h (installed by libs/modbus)
#   share/kavori/examples/    agent.conf and one example per module (gps.conf, netconf.conf,
#                             weather.conf)
#   share/man/man8/           kvhost.8, kvcrashsrv.8
#
# Every installed binary finds its libraries through a RUNPATH relative to itself, and kvhost
# finds the modules through KV_MODULE_DIR_FROM_BIN, so an installed tree works wherever it is
# unpacked, without LD_LIBRARY_PATH or a ModuleDirectory setting. The Debian packages build with
# CMAKE_SKIP_INSTALL_RPATH: under /usr the libraries are in the system's search path.
# Components left out by KV_ONLY are left out of the install as well.

set(KV_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/kavori/modules)
# kv_relative_to(VAR FROM TO): TO relative to FROM, both folders of the install tree.
function(kv_relative_to var from to)
  file(RELATIVE_PATH rel ${CMAKE_INSTALL_PREFIX}/${from} ${CMAKE_INSTALL_PREFIX}/${to})
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${var} ${rel} PARENT_SCOPE)
endfunction()
kv_relative_to(kv_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
kv_relative_to(kv_bin_to_modules ${CMAKE_INSTALL_BINDIR} ${KV_INSTALL_MODULE_DIR})
kv_relative_to(kv_modules_to_lib ${KV_INSTALL_MODULE_DIR} ${CMAKE_INSTALL_LIBDIR})
kv_relative_to(kv_pc_to_include ${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_INCLUDEDIR})

# The agent's base library, its module API and libkvnetconf change their interface with the
# agent's major version: that is their soname (libkvnetconf.so.7 -> libkvnetconf.so.7.0.5).
# libkvmodbus numbers itself (libs/modbus).
foreach(lib kavori kvagent kvnetconf)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN" VERSION ${PROJECT_VERSION}
                                            SOVERSION ${PROJECT_VERSION_MAJOR})
    install(TARGETS ${lib} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()
if(TARGET kvmodbus)
  set_target_properties(kvmodbus PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

foreach(program kvhost kvcrashsrv)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${kv_bin_to_lib}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The manual pages name the agent version.
function(kv_install_man_page source)
  get_filename_component(name ${source} NAME_WLE)
  configure_file(${source} ${CMAKE_BINARY_DIR}/install/man8/${name} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/man8/${name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endfunction()
# kvhost looks for modules beside itself, in [Agent] ModuleDirectory, then here.
if(TARGET kvhost)
  target_compile_definitions(kvhost PRIVATE KV_MODULE_DIR_FROM_BIN="${kv_bin_to_modules}")
  kv_install_man_page(${KV_SOURCE_ROOT}/host/kvhost/kvhost.8.in)
endif()
if(TARGET kvcrashsrv)
  kv_install_man_page(${KV_SOURCE_ROOT}/tools/crashsrv/kvcrashsrv.8.in)
endif()

foreach(module prometheus netconf weather gps)
  if(TARGET ${module})
    set_target_properties(${module} PROPERTIES INSTALL_RPATH "$ORIGIN/${kv_modules_to_lib}")
    install(TARGETS ${module} LIBRARY DESTINATION ${KV_INSTALL_MODULE_DIR})
  endif()
endforeach()

install(DIRECTORY ${KV_SOURCE_ROOT}/host/include/ ${KV_GENERATED_INCLUDE_DIR}/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kavori FILES_MATCHING PATTERN "*.h")
install(FILES ${KV_SOURCE_ROOT}/examples/agent.conf ${KV_SOURCE_ROOT}/examples/gps.conf
              ${KV_SOURCE_ROOT}/examples/netconf.conf ${KV_SOURCE_ROOT}/examples/weather.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kavori/examples)

if(TARGET kvnetconf)
  install(DIRECTORY ${KV_SOURCE_ROOT}/libs/netconf/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kvnetconf
          FILES_MATCHING PATTERN "*.h")
  # The installed file locates the prefix from its own place, so the tree can be moved; the
  # build-tree one (build/lib/pkgconfig) points at the sources and the built library.
  set(KVNETCONF_PC_VERSION ${PROJECT_VERSION})
  set(KVNETCONF_PC_LIBDIR "\${pcfiledir}/..")
  set(KVNETCONF_PC_CFLAGS
      "-I\${pcfiledir}/${kv_pc_to_include}/kvnetconf -I\${pcfiledir}/${kv_pc_to_include}/kavori")
  configure_file(${KV_SOURCE_ROOT}/libs/netconf/kvnetconf.pc.in ${CMAKE_BINARY_DIR}/install/kvnetconf.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/kvnetconf.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(KVNETCONF_PC_LIBDIR ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(KVNETCONF_PC_CFLAGS
      "-I${KV_SOURCE_ROOT}/libs/netconf/include -I${KV_SOURCE_ROOT}/host/include -I${KV_GENERATED_INCLUDE_DIR}")
  configure_file(${KV_SOURCE_ROOT}/libs/netconf/kvnetconf.pc.in ${CMAKE_BINARY_DIR}/lib/pkgconfig/kvnetconf.pc @ONLY)
endif()

# The Debian packages (./kv package) are made by dpkg-buildpackage from debian/, which builds
# and installs this project with the rules above.
