// Name constants of the application shell: the user-defaults keys of its preferences,
// the notification names its parts share, and the video types "打开" accepts. Kept
// apart from the application delegate so that the windows and panels the delegate
// makes can use them without including it.
#pragma once

// User-defaults keys (integers; only exactly 1 means on).
inline const char* const MENU_PREFERENCE_FULLSCREEN_INFO = "MENU_PREFERENCE_FULLSCREEN_INFO";
inline const char* const MENU_PREFERENCE_DOWNLOAD_INFO = "MENU_PREFERENCE_DOWNLOAD_INFO";
inline const char* const MENU_PREFERENCE_EXIT_INFO = "MENU_PREFERENCE_EXIT_INFO";
// Notifications (nil object) on the default notification centre.
inline const char* const NETWORKMANAGER_STASTUS_REACHABLE = "NETWORKMANAGER_STASTUS_REACHABLE";
inline const char* const NETWORKMANAGER_STASTUS_NOTREACHABLE = "NETWORKMANAGER_STASTUS_NOTREACHABLE";
inline const char* const UPGRADE_ZELABOUTAPPPANEL = "UPGRADE_ZELABOUTAPPPANEL";
inline const char* const ZEL_WindowDidEndResizeNoti = "ZEL_WindowDidEndResizeNoti";

// The video file types "打开" accepts (and the download list plays), in this order.
inline const char* const kVideoExtensions[] = {"flv", "mpg", "mp4", "mov", "avi", "mkv", "wmv",
                                               "rmvb", "m2ts", "m4v", "mpeg", "rm", "vob"};
