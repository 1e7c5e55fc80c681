# Include views: folders in the build tree that show a target only the
# headers it may include, as symbolic links into the source tree at the same
# paths ("engine/video/video.h", "platform/keystore.h"). No target has the
# source tree itself on its include path, so a header outside its views is
# not found and a wrong include fails the build.
set(KESTOMAR_VIEWS ${CMAKE_BINARY_DIR}/views)
# Made afresh at every configure, so that a header no longer offered is gone.
# (Removing a view removes its links, never what they point at.)
file(REMOVE_RECURSE ${KESTOMAR_VIEWS})

# kestomar_view(VIEW PATH...): shows each PATH of the source tree (a file, or
# a folder with all it holds) in the view VIEW; returns the view's folder in
# VIEW_DIR.
function(kestomar_view view)
  foreach(path ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
      message(FATAL_ERROR "include view ${view}: ${path} does not exist")
    endif()
    set(link ${KESTOMAR_VIEWS}/${view}/${path})
    get_filename_component(folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${path} ${link} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${KESTOMAR_VIEWS}/${view})
  set(VIEW_DIR ${KESTOMAR_VIEWS}/${view} PARENT_SCOPE)
endfunction()

# kestomar_folder_view(TARGET FOLDER): the include view of a library whose
# headers are all its users' to include (platform, mpegenc, app/core ...):
# FOLDER whole, as "FOLDER/...".
function(kestomar_folder_view target folder)
  kestomar_view(${target} ${folder})
  target_include_directories(${target} PUBLIC ${KESTOMAR_VIEWS}/${target})
endfunction()
