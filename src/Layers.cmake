# The layers of src/, checked when the build is configured (links and sources) and by the
# test "layers" (includes):
#   - a library holds the files of its own folder only;
#   - nothing below ui links Qt Widgets, and theme and markdown need no Qt module beyond Gui;
#   - a file includes headers of its own folder and of the folders whose libraries its
#     library links, never of one above it;
#   - the code of the media modules (and so Poppler, libheif, Tesseract, OpenCV, ZXing) is
#     linked by its module alone, and a module links no other library of ours.

set(QUENDRA_LAYER_TARGETS
  quendra_model quendra_platform quendra_platform_media quendra_client quendra_store quendra_engine
  quendra_theme quendra_markdown quendra_ui quendra_recognition quendra_selftest quendra_cli quendra
  quendra_pages_code quendra_vision_code quendra_pages quendra_vision)
# Libraries that must stay free of widgets, and those that may use Qt Core and Gui only.
set(QUENDRA_BELOW_UI
  quendra_model quendra_platform quendra_platform_media quendra_client quendra_store quendra_engine
  quendra_theme quendra_markdown quendra_recognition
  quendra_pages_code quendra_vision_code quendra_pages quendra_vision)
set(QUENDRA_GUI_ONLY quendra_theme quendra_markdown)
# The loadable modules and the code that only they link.
set(QUENDRA_MODULES quendra_pages quendra_vision)
set(QUENDRA_MODULE_CODE quendra_pages_code quendra_vision_code)

# Every quendra_* library `target` links, directly or not (`out_ours`), and every other
# library our ones link (`out_external`).
function(quendra_link_closure target out_ours out_external)
  set(queue ${target})
  set(seen "")
  set(external "")
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(libs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(lib MATCHES "^quendra_")
        list(APPEND queue ${lib})
      else()
        list(APPEND external ${lib})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  if(external)
    list(REMOVE_DUPLICATES external)
  endif()
  set(${out_ours} ${seen} PARENT_SCOPE)
  set(${out_external} ${external} PARENT_SCOPE)
endfunction()

# The folder under src/ that holds the target.
function(quendra_target_folder target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "/.*" "" folder "${relative}")
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

function(quendra_check_layers)
  set(problems "")
  set(folders "")
  foreach(target IN LISTS QUENDRA_LAYER_TARGETS)
    quendra_target_folder(${target} folder)
    list(APPEND folders ${folder})
    get_target_property(dir ${target} SOURCE_DIR)

    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
      set(home "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
      cmake_path(IS_PREFIX home "${path}" NORMALIZE inside)
      if(NOT inside)
        list(APPEND problems "${target} compiles ${path}, which is not in src/${folder}")
      endif()
    endforeach()

    quendra_link_closure(${target} ours external)
    if(target IN_LIST QUENDRA_BELOW_UI)
      if("Qt6::Widgets" IN_LIST external OR "quendra_ui" IN_LIST ours)
        list(APPEND problems "${target} links Qt Widgets, which only ui and what stands on it may")
      endif()
    endif()
    if(target IN_LIST QUENDRA_MODULES)
      foreach(lib IN LISTS ours)
        if(NOT lib IN_LIST QUENDRA_MODULE_CODE)
          list(APPEND problems "${target} links ${lib}: a module holds its own code only, or state is doubled")
        endif()
      endforeach()
    elseif(NOT target IN_LIST QUENDRA_MODULE_CODE)
      foreach(code IN LISTS QUENDRA_MODULE_CODE)
        if(code IN_LIST ours)
          list(APPEND problems "${target} links ${code}, whose libraries only its module may map")
        endif()
      endforeach()
    endif()
    if(target IN_LIST QUENDRA_GUI_ONLY)
      foreach(lib IN LISTS external)
        if(lib MATCHES "^Qt6::" AND NOT lib MATCHES "^Qt6::(Core|Gui)$")
          list(APPEND problems "${target} links ${lib}, but it may use Qt Core and Gui only")
        endif()
      endforeach()
    endif()

    set(allowed ${folder})
    foreach(lib IN LISTS ours)
      quendra_target_folder(${lib} linked)
      list(APPEND allowed ${linked})
    endforeach()
    list(APPEND QUENDRA_ALLOWED_${folder} ${allowed})
  endforeach()

  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The layers of src/ are broken:\n  ${text}")
  endif()

  list(REMOVE_DUPLICATES folders)
  set(rules "set(QUENDRA_FOLDERS \"${folders}\")\n")
  foreach(folder IN LISTS folders)
    list(REMOVE_DUPLICATES QUENDRA_ALLOWED_${folder})
    string(APPEND rules "set(QUENDRA_ALLOWED_${folder} \"${QUENDRA_ALLOWED_${folder}}\")\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/quendra_layers.cmake "${rules}")
  add_test(NAME layers
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
                   -DRULES=${CMAKE_BINARY_DIR}/quendra_layers.cmake -P ${CMAKE_CURRENT_SOURCE_DIR}/CheckIncludes.cmake)
endfunction()
