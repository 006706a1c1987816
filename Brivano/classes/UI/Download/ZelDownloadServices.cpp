// The download list screens' services record: the folder opener every screen shares.
#include "Brivano/classes/UI/Download/ZelDownloadServices.hpp"

#include <filesystem>

namespace brivano {

bool openExistingFolder(const ZelDownloadServices& services, const std::string& folder) {
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return false;
    if (!services.openFolder) return false;
    services.openFolder(folder);
    return true;
}

} // namespace brivano
