// Deflate with literals and runs only: each run of three or more repeats of
// the byte before becomes one match at distance 1, everything else a
// literal, in dynamic Huffman blocks (stored ones where they are smaller).
// These are the symbols zlib's Z_RLE strategy chooses, cut into blocks the
// same way, written several times faster: filtered image rows hold few
// matches worth a search, so the entropy coding is the whole of the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnello::image {

// Appends the raw deflate data of in[0, n) to out. A run may continue the
// byte before in (in[-1]) when follows_data is true. With last, the final
// block closes the stream; otherwise the data ends with an empty stored
// block on a byte boundary, as zlib's sync flush ends it, so that the next
// piece's blocks can follow. Returns out's new size.
std::size_t run_length_deflate(const std::uint8_t* in, std::size_t n, bool follows_data, bool last,
                               std::vector<std::uint8_t>& out);

// The bytes run_length_deflate would append, without writing them.
std::size_t run_length_deflate_size(const std::uint8_t* in, std::size_t n, bool follows_data, bool last);

}  // namespace varnello::image
