# One GoogleTest program per folder of tests/. Suites are labelled by their
# name: "Gl…" suites need a GL context, "Gui…" suites wx windows, everything
# in tests/e2e/ starts the real programs (alone, so that frame timing is not
# starved by GL tests running beside it); all others are "unit".
#
# All display tests share one X server. Those that read the screen back or
# change the server's pointer or screen saver run alone, so that no window or
# call of a test beside them covers or changes what they check.
set(kro_screen_tests "GuiOutputWindow.*:GuiCanvasControls.*")
string(APPEND kro_screen_tests
  ":GuiPlatformUtils.PointerMovesToTheScreenPoint:GuiPlatformUtils.ScreenSaverIdleTimeIsSetOnTheServer"
  ":GuiMainWindow.LockSnapsTheWindowBackUnlessControlIsHeld")
string(APPEND kro_screen_tests ":GuiOutputWindowsCommand.ControlHeldPlacesTheDialogAtTheMainWindowAndOkStoresThatPlace")
# Typing through the server's keyboard reaches the window under the pointer
# or the focus, which a test beside it may take.
string(APPEND kro_screen_tests ":GuiGrabberDialogs.TypedFieldsConfirmedByTabDrawThePreviewWarnAndAreWritten")
# Tests that play sound through a real audio server in real time run alone:
# tests beside them starve the server's cycle and the stream drops buffers.
set(kro_realtime_tests "AudioJack.*")
# The program tests that run a second time with a window manager (openbox)
# managing the display, as on an operator's desktop: the start, a drop with
# its question, a settings dialog, an error box, save and load, the quit, the
# question to save a changed show, and undo.
set(kro_window_manager_tests "WindowManagerE2e.StartsFive*:KroStartupE2e.StartsRunsFramesAndQuitsNormally")
string(APPEND kro_window_manager_tests
  ":KroPictureSequenceE2e.*:NestedQuitE2e.*:KroMainWindowE2e.ExitAsks*"
  ":SettingsDialogsE2e.TheCacheIsCleared*:ReloadedShowE2e.*:ShowSaveE2e.*:QuestionsE2e.*"
  ":Pages/SettingsPagesE2e.*:SettingsMenuE2e.*:NumberedMoviesE2e.FourMoviesLoadedAtOnce*"
  ":KroMainWindowE2e.APlaylistWizardRun*:LayerUndoE2e.*")

find_package(GTest REQUIRED)
include(GoogleTest)

function(kro_add_test_folder folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target kro_${folder}_tests)
  # Every program gets the shared support: run folders, the toolkit starter
  # and the one GL context of its display tests.
  file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_executable(${target} ${sources} ${support_sources})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${target} PRIVATE kroventis_core GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    KRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KRO_BINARY_DIR="${CMAKE_BINARY_DIR}" KRO_TEST_PROGRAM="${target}")
  add_dependencies(${target} kro_resources)
  set(env "KRO_TEST_RESOURCES=${CMAKE_BINARY_DIR}/resources")
  # Display tests load the toolkit and the GL driver, whose leaks (some from
  # driver modules already unloaded at exit, so not even named) are not ours:
  # leaks are checked in the unit tests only.
  if(KRO_SANITIZE STREQUAL "thread")
    list(APPEND env "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  endif()
  set(display_props "")
  if(KRO_SANITIZE AND NOT KRO_SANITIZE STREQUAL "thread")
    set(display_props ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:detect_leaks=0")
  endif()
  if(folder STREQUAL "e2e")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS e2e ENVIRONMENT "${env}" ${display_props} TIMEOUT 300 RUN_SERIAL TRUE)
    # The discovered tests get their properties as one flat list, so an
    # environment of two entries would split into property names: these runs
    # set only the window manager (the resources default to the build's, as
    # KRO_TEST_RESOURCES names them) and the thread checker's suppressions as
    # a modification.
    set(managed_props ${display_props})
    if(KRO_SANITIZE STREQUAL "thread")
      set(managed_props ENVIRONMENT_MODIFICATION
        "TSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
    endif()
    gtest_discover_tests(${target} TEST_FILTER "${kro_window_manager_tests}" TEST_SUFFIX ".under_openbox"
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS e2e ENVIRONMENT "KRO_E2E_WINDOW_MANAGER=openbox" ${managed_props}
        TIMEOUT 300 RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${target} TEST_FILTER "-Gl*:Gui*:${kro_realtime_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit ENVIRONMENT "${env}" TIMEOUT 300)
    gtest_discover_tests(${target} TEST_FILTER "${kro_realtime_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit ENVIRONMENT "${env}" TIMEOUT 300 RUN_SERIAL TRUE)
    gtest_discover_tests(${target} TEST_FILTER "Gl*" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS gl ENVIRONMENT "${env}" ${display_props} TIMEOUT 300)
    gtest_discover_tests(${target} TEST_FILTER "Gui*-${kro_screen_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS gui ENVIRONMENT "${env}" ${display_props} TIMEOUT 300)
    gtest_discover_tests(${target} TEST_FILTER "${kro_screen_tests}" DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS gui ENVIRONMENT "${env}" ${display_props} TIMEOUT 300 RUN_SERIAL TRUE)
  endif()
endfunction()
