// The two ASCII filters of PDF undone strictly: data that a lenient reader
// would have to guess at gives nothing, so a stream is only ever rewritten
// from bytes every reader decodes alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sheafly {

/// ASCII85Decode: groups of five characters from '!' to 'u', 'z' for four
/// zero bytes, white space anywhere between, ended by "~>". Nothing when a
/// character, a group or the end is not of that form.
std::optional<std::string> ascii85_decoded(std::string_view text);

/// ASCIIHexDecode: pairs of hexadecimal digits, white space anywhere
/// between, ended by '>' (a last lone digit counts as followed by 0).
/// Nothing when another character comes or the end is missing.
std::optional<std::string> ascii_hex_decoded(std::string_view text);

}  // namespace sheafly
