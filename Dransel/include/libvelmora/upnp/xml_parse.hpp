// `xml_parse`: the small XML tokenizer through which the UPnP client reads gateway
// documents (device descriptions, SOAP replies). It is not a validating parser: it
// walks the bytes once, never copies or changes them, and reports each token to the
// callback as a kind with pointer-and-length texts into the caller's buffer.
//
// Thread: runs on the caller's thread; the callback is called there, in document order.
#pragma once

#include <functional>

namespace libvelmora::upnp {

// The token kinds `xml_parse` reports (the int passed to the callback).
enum xml_token : int {
    start_tag = 0,     // name: element name
    end_tag = 1,       // name: element name after the "/"
    empty_tag = 2,     // name: element name of a tag whose last byte before ">" is "/"
    declaration = 3,   // name: name of a "<?...?>" tag, after the first "?"
    text = 4,          // name: character data between tags, or a CDATA section's content
    attribute = 5,     // name: attribute name; value: its value without the quotes
    comment = 6,       // name: comment text
    parse_error = 7,   // name: the error message
    tag_content = 8,   // name: the rest of a tag that holds no "="
};

// (kind, name, name length, value, value length). A missing value is a null pointer
// with length 0. Texts are not NUL-terminated.
using xml_callback = std::function<void(int kind, char const* name, int name_len, char const* value, int value_len)>;

// Tokenizes [p, end). Never reads outside the range and never allocates.
void xml_parse(char const* p, char const* end, xml_callback const& callback);

}  // namespace libvelmora::upnp
