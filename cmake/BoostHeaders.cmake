# Boost's header-only libraries are the same on every system, so the cross build uses the
# host's. The cross compiler must not see the rest of the host's /usr/include, so it gets a
# folder that holds only a link to boost/.
set(TAVIK_HOST_BOOST /usr/include/boost CACHE PATH "The host's Boost headers")
if(NOT EXISTS "${TAVIK_HOST_BOOST}/version.hpp")
  message(FATAL_ERROR "No Boost headers at ${TAVIK_HOST_BOOST}; run scripts/install-deps")
endif()
file(STRINGS "${TAVIK_HOST_BOOST}/version.hpp" _boost_line REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+$" _boost_version "${_boost_line}")
if(_boost_version LESS 108100)
  message(FATAL_ERROR "Boost ${_boost_version} is too old: 1.81 or later is needed")
endif()

set(_boost_include "${CMAKE_BINARY_DIR}/host-boost/include")
file(MAKE_DIRECTORY "${_boost_include}")
if(NOT EXISTS "${_boost_include}/boost")
  file(CREATE_LINK "${TAVIK_HOST_BOOST}" "${_boost_include}/boost" SYMBOLIC)
endif()
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_boost_include}")
