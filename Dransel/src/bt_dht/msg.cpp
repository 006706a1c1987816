// KRPC message checking and error replies (layout in msg.hpp).
#include "libvelmora/bt_dht/msg.hpp"

#include "libvelmora/utility_torrent/entry.hpp"

#include <cassert>
#include <cstdio>

namespace libvelmora::bt {

namespace dht_detail {

// Checks a message against a flat table of keys. desc and ret run in parallel, so ret[i] is the
// value for desc[i], and callers rely on that index. On failure error holds the text to send back.
bool verify_message(utility::bdecode_node const& message, key_desc_t const desc[],
                    utility::bdecode_node ret[], int size, char* error, int error_size) {
    using utility::bdecode_node;
    assert(key_table_is_valid(desc, size));
    // Cleared up front so that entries skipped or not reached read as empty instead of keeping an
    // earlier call's values.
    for (int i = 0; i < size; ++i) ret[i].clear();

    if (message.type() != bdecode_node::dict_t) {
        std::snprintf(error, std::size_t(error_size), "not a dictionary");
        return false;
    }

    bdecode_node stack[max_key_table_depth];
    int depth = 0;
    // Views of the caller's tree: the output nodes must not point into a copy.
    stack[depth++] = message.non_owning();
    bdecode_node const* current = &stack[0];

    for (int i = 0; i < size; ++i) {
        key_desc_t const& k = desc[i];
        ret[i] = current->dict_find(k.name);
        // A value of the wrong type counts as absent, so it fails only if the key is required. A
        // type of 0 accepts anything.
        if (ret[i] && k.type != 0 && ret[i].type() != k.type) ret[i].clear();
        if (!ret[i] && !(k.flags & key_desc_t::key_optional)) {
            std::snprintf(error, std::size_t(error_size), "missing '%s' key", k.name);
            return false;
        }
        if (k.size > 0 && ret[i] && k.type == bdecode_node::string_t) {
            int const len = ret[i].string_length();
            // With k.size 26 and the multiple flag, 52 bytes pass and 50 fail; without the flag
            // only 26 pass.
            bool const invalid = (k.flags & key_desc_t::key_size_multiple) ? len % k.size != 0 : len != k.size;
            if (invalid) {
                ret[i].clear();
                if (!(k.flags & key_desc_t::key_optional)) {
                    std::snprintf(error, std::size_t(error_size), "invalid value for '%s'", k.name);
                    return false;
                }
            }
        }
        if (k.flags & key_desc_t::key_opens_dict) {
            if (ret[i]) {
                stack[depth++] = ret[i];
                current = &stack[depth - 1];
            } else {
                // An absent optional dictionary: its children stay empty. Skip to the
                // entry that closes this group, over any groups nested inside it.
                int open = 1;
                // Ends with i on the closing entry, and the outer loop then steps past it. Nothing
                // was pushed, so current still points at the parent.
                while (open > 0 && ++i < size) {
                    if (desc[i].flags & key_desc_t::key_opens_dict) ++open;
                    if (desc[i].flags & key_desc_t::key_closes_dict) --open;
                }
            }
        } else if (k.flags & key_desc_t::key_closes_dict) {
            // The closing entry is itself a key of the inner dictionary, so it is looked up before
            // the level is popped.
            --depth;
            current = &stack[depth - 1];
        }
    }
    return true;
}

}  // namespace dht_detail

// Overwrites "y", turning a reply begun as "r" into an error. The list order is fixed: code first,
// then text.
void incoming_error(utility::entry& reply, char const* text, int code) {
    reply["y"] = std::string("e");
    utility::entry::list_type& l = reply["e"].list();
    l.emplace_back(static_cast<long long>(code));
    l.emplace_back(std::string(text));
}

}  // namespace libvelmora::bt
