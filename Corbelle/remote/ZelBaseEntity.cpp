// The status test and failure text of every result entity.
#include "Corbelle/remote/ZelBaseEntity.hpp"

namespace corbelle {

bool ZelBaseEntity::retcodeSuccess() const { return retcode && *retcode == "200"; }

std::string ZelBaseEntity::retmsgFormat() const {
    if (!retmsg) return "资源不存在";
    if (*retmsg == "ok") return "资源为空";
    return *retmsg;
}

}  // namespace corbelle
