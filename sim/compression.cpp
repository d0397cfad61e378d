// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <vector>

namespace zsim {
namespace {

// Compresses a body with a named HTTP content coding and picks that name from an Accept-Encoding
// value. Each name pick_coding returns is one encode_content accepts, with the empty name leaving
// the body unchanged. The helpers compress in a single call into a buffer sized up front, then
// shrink it to the length written. A library failure throws runtime_error, an unknown coding
// invalid_argument.
std::string zlib_encode(std::string_view body, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound needs the initialised stream, as the bound depends on its settings. The buffer
    // must hold the whole result, because deflate is called just once.
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    // Runs before the result is checked so that zlib's state is freed on the throwing path too;
    // total_out stays readable, being a field of the local struct.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

std::string brotli_encode(std::string_view body) {
    std::size_t size = BrotliEncoderMaxCompressedSize(body.size());
    // Brotli returns 0 when the bound does not fit in size_t, so a fallback capacity is used.
    if (size == 0) size = body.size() + 1024;
    std::string out(size, '\0');
    // size goes in as the buffer's capacity and comes back as the compressed length; 5 is the
    // quality.
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                               reinterpret_cast<const uint8_t*>(body.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    return out;
}

std::string zstd_encode(std::string_view body) {
    std::string out(ZSTD_compressBound(body.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), body.data(), body.size(), 3);
    // ZSTD_compress returns either a length or an error code in the same type, so this test must
    // precede the resize.
    if (ZSTD_isError(size)) throw std::runtime_error("zstd failed");
    out.resize(size);
    return out;
}

}  // namespace

std::string encode_content(std::string_view body, std::string_view coding) {
    if (coding.empty() || coding == "identity") return std::string(body);
    // 15 selects a 32 KB window, and adding 16 makes zlib write a gzip wrapper. Plain 15 gives the
    // zlib wrapper, which is what HTTP calls deflate.
    if (coding == "gzip") return zlib_encode(body, 15 + 16);
    if (coding == "deflate") return zlib_encode(body, 15);
    if (coding == "br") return brotli_encode(body);
    if (coding == "zstd") return zstd_encode(body);
    throw std::invalid_argument("unknown content coding: " + std::string(coding));
}

// Returns the first supported coding in list order, or an empty string if there is none. Weights
// are cut off and play no part: "x, br;q=0.5, gzip" gives "br".
std::string pick_coding(std::string_view accept_encoding) {
    std::size_t start = 0;
    while (start < accept_encoding.size()) {
        std::size_t end = accept_encoding.find(',', start);
        std::string_view item = accept_encoding.substr(start, end == std::string_view::npos ? end : end - start);
        item = item.substr(0, item.find(';'));
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item == "gzip" || item == "deflate" || item == "br" || item == "zstd") return std::string(item);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return "";
}

}  // namespace zsim
