// The download service facade (see ZelDownloadService.hpp).
#include "ZelDownloadService.hpp"

#include "ZelKernelCmd.hpp"

#include "libvelmora/proxy/proxy_utility.hpp"

#include <utility>

namespace {

// The manage ids and global parameter ids the facade sends.
constexpr int kManageStart = 1, kManageStop = 2, kManageDelete = 4, kManageDeleteFiles = 5, kManageSetFiles = 8;
constexpr int kParamNetType = 3, kParamLocalIp = 4, kParamFreeMemory = 5;

}  // namespace

// The local static is initialised once even when several threads make the first call together; the
// later ones wait until the constructor has finished.
ZelDownloadService& ZelDownloadService::sharedInstance() {
    // Never destroyed: the engine is released by release_kernel, not at exit.
    static ZelDownloadService* const instance = new ZelDownloadService;
    return *instance;
}

ZelDownloadService::ZelDownloadService() : kernelCmd(std::make_unique<ZelKernelCmd>()) {}

// Defined here, where ZelKernelCmd is a complete type; the header only declares it, and unique_ptr
// cannot delete an incomplete one.
ZelDownloadService::~ZelDownloadService() = default;

void ZelDownloadService::addTaskInfohash(std::optional<std::string> infohash, std::optional<std::string> url,
                                         std::optional<std::string> save_path, std::optional<std::string> backup_url,
                                         int taskType, std::function<void(bool added)> completeBlock) {
    // The command takes its arguments in another order than this method: url, save path, type,
    // then info-hash and backup url. Four of them share one type, so a swapped pair would still
    // compile.
    ZelAddTaskCmd command(std::move(url), std::move(save_path), taskType, std::move(infohash), std::move(backup_url));
    // The completion must be in place before excuse(), because the command is sent, and the
    // completion run, inside that call.
    command.completeBlock = std::move(completeBlock);
    command.excuse();
}

void ZelDownloadService::addLocalBtTaskhash(std::optional<std::string> infohash, std::optional<std::string> url,
                                            std::optional<std::string> save_path,
                                            std::optional<std::string> backup_url, int taskType,
                                            std::function<void(std::optional<std::string> infohash)> completeBlock) {
    ZelAddTaskCmd command(std::move(url), std::move(save_path), taskType, std::move(infohash), std::move(backup_url));
    // The same command type serves both ways of adding a task; filling this member instead of
    // completeBlock is what gives the caller the info-hash rather than a success flag.
    command.LocalBtcompleteBlock = std::move(completeBlock);
    command.excuse();
}

void ZelDownloadService::queryTask(std::vector<ZelQueryTask> tasks, std::function<void(Replies replies)> completeBlock) {
    ZelQueryTaskCmd command(std::move(tasks));
    command.isQuerySeed = false;
    // An empty completion is left unwrapped: a lambda around it would look callable to the command
    // and throw std::bad_function_call when run. The wrapper turns a missing task list into an
    // empty one, so this caller cannot tell the two apart.
    if (completeBlock)
        command.completeBlock = [block = std::move(completeBlock)](std::optional<Replies> replies) {
            block(replies.value_or(Replies()));
        };
    command.excuse();
}

void ZelDownloadService::querySeedMsg(std::vector<ZelQueryTask> tasks,
                                      std::function<void(std::optional<Replies> replies)> completeBlock) {
    ZelQueryTaskCmd command(std::move(tasks));
    command.isQuerySeed = true;
    // Passed on unwrapped, so a reply without a task list still reaches the caller as none, unlike
    // in queryTask.
    command.completeBlock = std::move(completeBlock);
    command.excuse();
}

void ZelDownloadService::setDownloadTashWithhashId(std::optional<std::string> hashId,
                                                   std::optional<std::string> savepath,
                                                   std::optional<FileList> file_list,
                                                   std::function<void(bool done)> completionBlock) {
    ZelManageTaskCmd command(std::move(hashId), std::move(savepath), std::move(file_list), kManageSetFiles, false);
    command.completeBlock = std::move(completionBlock);
    command.excuse();
}

namespace {
// Runs a manage command; whether the engine answered it with error code 0.
bool taken(ZelManageTaskCmd& command) {
    // Starts as false because the completion runs only when the engine answered; a command without
    // an answer therefore counts as not taken.
    bool done = false;
    // Capturing the local by reference is sound only while excuse() runs the completion before it
    // returns; a command that answered later would write to a dead variable. Any completion set
    // earlier on the command is replaced.
    command.completeBlock = [&done](bool ok) { done = ok; };
    command.excuse();
    return done;
}
}  // namespace

bool ZelDownloadService::startTaskWithHashID(std::optional<std::string> hashId, bool isSeed,
                                             std::optional<FileList> filelist) {
    // Start, stop and delete pass no save path; among the manage commands here, only
    // setDownloadTashWithhashId supplies one.
    ZelManageTaskCmd command(std::move(hashId), std::nullopt, std::move(filelist), kManageStart, isSeed);
    return taken(command);
}

bool ZelDownloadService::stopTaskWithHashID(std::optional<std::string> hashId, std::optional<FileList> filelist) {
    ZelManageTaskCmd command(std::move(hashId), std::nullopt, std::move(filelist), kManageStop, false);
    return taken(command);
}

void ZelDownloadService::deleteTaskWithHashID(std::optional<std::string> hashId, bool isDeleFile,
                                              std::optional<FileList> filelist) {
    ZelManageTaskCmd command(std::move(hashId), std::nullopt, std::move(filelist),
                             isDeleFile ? kManageDeleteFiles : kManageDelete, false);
    // No completion is set, so the outcome of a delete is not reported to the caller.
    command.excuse();
}

// Returns nothing and sets no completion, so a caller cannot learn from here whether the engine
// accepted the value. The three setters below differ just in the parameter id they pass.
void ZelDownloadService::setGlobeParam(int paramId, int value) {
    ZelSetGlobeParamCmd command(paramId, value);
    command.excuse();
}

void ZelDownloadService::setNetType(int value) { setGlobeParam(kParamNetType, value); }
void ZelDownloadService::setIpAddress(int value) { setGlobeParam(kParamLocalIp, value); }
void ZelDownloadService::setFreeMemeroy(int value) { setGlobeParam(kParamFreeMemory, value); }

// Compares the engine's recorded return code with the one value that means the folder is in use;
// any other start failure answers false. Calling it needs the service object, whose constructor
// has by then created the kernel command.
bool ZelDownloadService::engineHeldByAnother() const {
    return ZelKernelCmd::kernelReturnCode() == libvelmora::proxy::start_folder_in_use;
}

// Has to be called explicitly: the shared instance is never deleted, so no destructor would do
// this at exit. The kernelCmd object itself stays allocated afterwards.
void ZelDownloadService::release_kernel() { kernelCmd->release_service(); }
