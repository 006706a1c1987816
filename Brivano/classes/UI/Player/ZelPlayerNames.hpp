// Name constants of the player screen: the user-defaults keys of its stored choices
// and the notifications its parts (and the watch-history page) share. The full-screen
// preference is the shell's, asked through ZelPlayerServices.
#pragma once

inline const char* const kZelPlayerDisplayRatioKey = "ZelPlayerPicSettingView";
inline const char* const kZelPlayerChannelLayoutKey = "ZelPlayerSoundSettingView";
inline const char* const kZelPlayerMuteKey = "ZelPlayerViewControllerVolumeMute";
inline const char* const kZelPlayerVolumeKey = "ZelPlayerViewControllerVolume";
inline const char* const REFRESHHISTORYPLAYLISTNOTIFICATION = "REFRESHHISTORYPLAYLISTNOTIFICATION";
inline const char* const REFRESHHISTORYPLAYLISTNOTIFICATION2 = "REFRESHHISTORYPLAYLISTNOTIFICATION2";
// An unplayable play-list row was chosen (object: its item); its row flashes "失效".
inline const char* const ZelPlayListTableViewShixiaoClicked = "ZelPlayListTableViewShixiaoClicked";
