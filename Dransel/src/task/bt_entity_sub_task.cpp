// The content phase of a BitTorrent task over its record.
#include "libvelmora/task/bt_entity_sub_task.hpp"

#include "libvelmora/file_io/file_io_interface.hpp"
#include "libvelmora/msg_pipe_records/msg_records.hpp"
#include "libvelmora/task/persist_interface.hpp"
#include "libvelmora/utility/conversions.hpp"

namespace libvelmora::task {

// Carries a task's content state between its persistent record and piece storage, where the task
// is known by a key made from the record's hash. set_persist has to come first, because the other
// calls that reach the record use it without a null test. Verified pieces are written to the
// record once its disk names are current. When files have gone missing, the record's bitfield is
// corrected first and the resulting sub-file list is then pushed to storage.
bt_entity_sub_task::bt_entity_sub_task() = default;
bt_entity_sub_task::~bt_entity_sub_task() = default;

void bt_entity_sub_task::set_persist(persist_interface* record) {
    // The sub-task owns the record from here on, and a record held before is released.
    m_record.reset(record);
    m_names_synced = false;
    // The key is computed once and kept, so get_hash does not touch the record again and still
    // answers after the record's file was deleted.
    m_key = m_record ? utility::wstring2id(m_record->get_hash()) : std::string();
}

std::int32_t bt_entity_sub_task::get_task_state() const { return m_record->get_state(); }

int bt_entity_sub_task::set_task_state(std::vector<std::wstring> const& names, std::int32_t state) {
    return m_record->set_file_status(names, state) == 0 ? 0 : -1;
}

int bt_entity_sub_task::stop(std::vector<std::wstring> const& names) {
    return set_task_state(names, record_state_stopped);
}

std::uint32_t bt_entity_sub_task::get_download_progress() const { return m_record->get_download_progress(); }
std::uint64_t bt_entity_sub_task::get_undownloaded_size() const { return m_record->get_undownload_size(); }

int bt_entity_sub_task::on_downloaded(std::uint32_t piece_len, std::int32_t piece) {
    // A name piece storage claimed on disk is recorded before the first piece in that
    // file, so a record that holds pieces always names the file that holds them. The
    // names are read again only when storage's claim generation moved since the last
    // look (read first: a claim between the two reads moves it once more).
    std::string const key = get_hash();
    std::uint64_t const generation = file_io::get_claim_generation(key);
    // The flag forces a read after set_persist or set_subfiles even when the generation number
    // happens to match the remembered one.
    if (!m_names_synced || generation != m_names_generation) {
        m_record->set_disk_names(file_io::get_disk_names(key));
        m_names_generation = generation;
        m_names_synced = true;
    }
    return m_record->write_piece(piece_len, piece);
}

std::wstring bt_entity_sub_task::get_dat_name() const { return m_record->get_dat_full_name(); }
int bt_entity_sub_task::delete_dat_file() { return m_record->del_persistFile(); }
std::wstring bt_entity_sub_task::get_torrent_url() const { return m_record->get_url(); }
std::wstring bt_entity_sub_task::get_backup_url() const { return m_record->get_backup_url(); }
std::string bt_entity_sub_task::get_s_name() const { return m_record->get_s_name(); }
std::int32_t bt_entity_sub_task::get_task_type() const { return m_record->get_task_type(); }
std::int32_t bt_entity_sub_task::get_error() const { return m_record->get_error(); }
void bt_entity_sub_task::set_error(std::int32_t error) { m_record->set_error(error); }

std::uint64_t bt_entity_sub_task::get_offset_by_filename(std::wstring const& name) const {
    return m_record->get_offset_by_filename(name);
}

std::uint64_t bt_entity_sub_task::get_size_by_filename(std::wstring const& name) const {
    return m_record->get_size_by_filename(name);
}

std::int32_t bt_entity_sub_task::get_subfile_info_by_filename(std::wstring const& name, sub_file_info& info) const {
    return m_record->get_subfile_info_by_filename(name, info);
}

void bt_entity_sub_task::get_download_info(std::vector<downloader::download_info>& list) const {
    m_record->get_download_info(list);
}

void bt_entity_sub_task::set_piece_size(std::uint32_t size) { m_record->set_piece_size(size); }
std::uint32_t bt_entity_sub_task::get_piece_size() const { return m_record->get_piece_size(); }
void bt_entity_sub_task::set_task_size(std::uint64_t size) { m_record->set_task_size(size); }
std::uint64_t bt_entity_sub_task::get_task_size() const { return m_record->get_task_size(); }

bool bt_entity_sub_task::contain_all_sub_files(std::vector<std::wstring> const& names) const {
    return m_record->contain_all_sub_files(names);
}

std::int32_t bt_entity_sub_task::delete_sub_files(std::vector<std::wstring> const& names) {
    return m_record->delete_sub_files(names);
}

std::string bt_entity_sub_task::get_hash() const { return m_key; }

bool bt_entity_sub_task::media_file_need_repair() {
    std::vector<std::uint32_t> present;
    file_io::get_exist_files(get_hash(), present);
    // The result is kept because get_detail_info later reports it as load_task_error; that answer
    // is the outcome of the last check here, not a fresh one.
    m_repair_result = m_record->reset_bitfield(present);
    if (m_repair_result == 0) return false;
    m_record->set_file_status({}, record_state_stopped);
    // Storage gets the list after the bitfield was reset, so it does not go on counting pieces
    // whose files are gone.
    update_file_info();
    return true;
}

// Does the same comparison as media_file_need_repair, but neither stops the task nor changes
// m_repair_result, since it serves a start that is about to go on.
void bt_entity_sub_task::forget_lost_files() {
    std::string const key = get_hash();
    std::vector<std::uint32_t> present;
    file_io::get_exist_files(key, present);
    if (m_record->reset_bitfield(present) != 0) update_file_info();
    // Rearming comes last and happens even when nothing was lost, so storage has the corrected
    // list before it may write again.
    file_io::rearm(key);
}

void bt_entity_sub_task::update_file_info() {
    std::vector<file_io::subfile_info> list;
    m_record->get_subfile_list(list);
    file_io::update_download_info(get_hash(), list);
}

void bt_entity_sub_task::load_media_file(std::wstring const& name, std::uint32_t piece_size,
                                         std::uint64_t task_size) {
    std::vector<file_io::subfile_info> list;
    m_record->get_subfile_list(list);
    file_io::load(get_hash(), list, name, m_record->get_media_dir(), piece_size, task_size);
}

void bt_entity_sub_task::set_subfiles(std::vector<sub_file_info> const& files, std::wstring const& save_path) {
    // The first save path wins: once the record has a media directory, a path passed with a later
    // choice of sub-files is ignored.
    if (m_record->get_media_dir().empty() && !save_path.empty()) m_record->set_media_dir(save_path);
    m_record->set_subfiles(files);
    // The record's list was replaced: the next verified piece reads the names again.
    m_names_synced = false;
}

// Fills only what the record and the last repair check know; bt_task::get_info adds the id,
// speeds, errors and file list afterwards.
void bt_entity_sub_task::get_detail_info(msg_pipe::task_info& entry) const {
    entry.download_progress = static_cast<std::int32_t>(m_record->get_download_progress());
    entry.file_path = m_record->get_media_dir();
    entry.task_status = m_record->get_state();
    entry.load_task_error = m_repair_result;
    entry.url = m_record->get_url();
    entry.task_type = m_record->get_task_type();
    entry.type = m_record->get_s_type();
}

}  // namespace libvelmora::task
