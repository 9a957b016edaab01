#pragma once

// The application version shown by the about dialog.
inline constexpr const char* VERSION = "1.3.0";
