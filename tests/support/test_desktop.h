#pragma once

#include <string>

namespace testsupport {

// A test that needs a desktop to itself (windows, sound devices) is given one
// by ctest as its "desktops" resource (CTEST_RESOURCE_GROUP_0_DESKTOPS =
// "id:<id>,slots:1"); the test session describes each of its desktops in
// $TAVORA_TEST_DESKTOPS/<id>.env, one NAME=value per line. This moves the
// process onto the desktop it was given, before anything opens a display or
// a sound server. Without a given desktop, or outside the test session, the
// process stays where it is. False, with `error` set, when a given desktop
// cannot be found: running on the shared one instead would put the test among
// the windows and sounds of others.
bool move_to_the_given_desktop(std::string* error);

}  // namespace testsupport
