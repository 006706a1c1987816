// Keys of the section "deployment" of "kxkernel.ini" that name the log-upload FTP
// server (read with deployment::value_of at each transfer):
//
//   [deployment]
//   log_ftp_host=<host name or address>   empty (default): no transfer at all
//   log_ftp_port=<1..65535>               default 21
//   log_ftp_user=<login>                  default VelmoraSoftC
//   log_ftp_password=<password>           default the engine's built-in word
//
// The password is never logged, shown, or copied into the debug bundle.
#pragma once

namespace libvelmora::logger::log_upload_settings {

inline constexpr wchar_t host[] = L"log_ftp_host";
inline constexpr wchar_t port[] = L"log_ftp_port";
inline constexpr wchar_t user[] = L"log_ftp_user";
inline constexpr wchar_t password[] = L"log_ftp_password";

inline constexpr wchar_t default_port[] = L"21";
inline constexpr wchar_t default_user[] = L"VelmoraSoftC";
inline constexpr wchar_t default_password[] = L"TavoRinPelsQ";

}  // namespace libvelmora::logger::log_upload_settings
