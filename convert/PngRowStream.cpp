#include "PngRowStream.h"

#include "support/Failure.h"

#include <libdeflate.h>

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// zlib's default level: pages about the size of Ghostscript's own PNG pages.
constexpr int CompressionLevel = 6;
// Deflate's window: a match reaches no further back.
constexpr qint64 MatchWindow = 32768;

[[noreturn]] void OutOfMemory(const QString &path)
{
    FailFromErrno(ENOMEM, QStringLiteral("Cannot write"), path);
}

// A prefix code as deflate writes it: the code's bits reversed, first bit lowest.
struct Code
{
    quint32 bits = 0;
    int length = 0;
};

std::vector<Code> CanonicalCodes(const int *lengths, size_t symbols)
{
    std::array<int, 16> count{};
    for (size_t symbol = 0; symbol < symbols; ++symbol)
        ++count[size_t(lengths[symbol])];
    count[0] = 0;
    std::array<quint32, 16> next{};
    quint32 code = 0;
    for (size_t length = 1; length < 16; ++length) {
        code = (code + quint32(count[length - 1])) << 1;
        next[length] = code;
    }
    std::vector<Code> codes(symbols);
    for (size_t symbol = 0; symbol < symbols; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        const quint32 value = next[size_t(length)]++;
        quint32 reversed = 0;
        for (int k = 0; k < length; ++k)
            reversed |= ((value >> k) & 1u) << (length - 1 - k);
        codes[symbol] = {reversed, length};
    }
    return codes;
}

// Deflate's tables: the lengths a length symbol stands for and its extra bits, from 257 on,
// and the order in which the code lengths of the code lengths are sent.
constexpr std::array<int, 29> LengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 19> LengthCodeOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length symbol of a match of `length` (3 to 258), its extra bits and their value.
struct LengthCode
{
    int symbol;
    int extraBits;
    int extra;
};

LengthCode LengthCodeOf(int length)
{
    int index = 28;
    while (LengthBase[size_t(index)] > length)
        --index;
    return {257 + index, LengthExtraBits[size_t(index)], length - LengthBase[size_t(index)]};
}

// Where the last block of the raw deflate stream `data` begins and where the stream ends, in
// bits: libdeflate tells neither, and a block may end anywhere in a byte. The blocks are read
// symbol by symbol without making their bytes.
class BlockReader
{
public:
    BlockReader(const uchar *data, qint64 size) : data(data), size(size) {}

    bool read(qint64 &lastBlockStart, qint64 &end)
    {
        for (;;) {
            const qint64 blockStart = position;
            const bool last = take(1) != 0;
            const quint32 type = take(2);
            if (type == 0)
                skipStored();
            else if (type == 1 && !readFixedCodes())
                return false;
            else if (type == 2 && !readDynamicCodes())
                return false;
            else if (type == 3)
                return false;
            if (type != 0 && !skipSymbols())
                return false;
            if (position > size * 8)
                return false;
            if (last) {
                lastBlockStart = blockStart;
                end = position;
                return (end + 7) / 8 == size;
            }
        }
    }

private:
    static constexpr int TableBits = 9;
    static constexpr int MaxCodeLength = 15;

    // Decodes a prefix code: codes up to TableBits long at one look, longer ones bit by bit.
    struct Decoder
    {
        struct Entry
        {
            quint16 symbol = 0;
            quint8 length = 0; // 0: a longer code
        };
        std::array<Entry, 1 << TableBits> table{};
        std::array<int, MaxCodeLength + 1> count{};
        std::array<quint16, 320> symbols{};

        bool build(const int *lengths, int n)
        {
            count.fill(0);
            table.fill({});
            for (int s = 0; s < n; ++s)
                ++count[size_t(lengths[s])];
            count[0] = 0;
            std::array<int, MaxCodeLength + 2> offset{};
            int left = 1;
            for (int length = 1; length <= MaxCodeLength; ++length) {
                left = 2 * left - count[size_t(length)];
                if (left < 0)
                    return false;
                offset[size_t(length + 1)] = offset[size_t(length)] + count[size_t(length)];
            }
            const std::vector<Code> codes = CanonicalCodes(lengths, size_t(n));
            for (int s = 0; s < n; ++s) {
                const int length = lengths[s];
                if (length == 0)
                    continue;
                symbols[size_t(offset[size_t(length)]++)] = quint16(s);
                if (length > TableBits)
                    continue;
                for (quint32 k = codes[size_t(s)].bits; k < table.size(); k += 1u << length)
                    table[k] = {quint16(s), quint8(length)};
            }
            return true;
        }
    };

    quint32 peek(int bits) const
    {
        const qint64 byte = position >> 3;
        quint64 word = 0;
        if (byte + 8 <= size)
            std::memcpy(&word, data + byte, 8);
        else if (byte < size)
            std::memcpy(&word, data + byte, size_t(size - byte));
        return quint32(word >> (position & 7)) & ((1u << bits) - 1);
    }

    quint32 take(int bits)
    {
        const quint32 value = peek(bits);
        position += bits;
        return value;
    }

    // The symbol next in the stream, or -1.
    int decode(const Decoder &decoder)
    {
        const Decoder::Entry entry = decoder.table[peek(TableBits)];
        if (entry.length != 0) {
            position += entry.length;
            return entry.symbol;
        }
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= MaxCodeLength; ++length) {
            code |= int(take(1));
            const int count = decoder.count[size_t(length)];
            if (code - count < first)
                return decoder.symbols[size_t(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    void skipStored()
    {
        position = (position + 7) / 8 * 8;
        const quint32 length = take(16);
        position += 16 + qint64(length) * 8;
    }

    bool readFixedCodes()
    {
        std::array<int, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        std::array<int, 30> distanceLengths;
        distanceLengths.fill(5);
        return literals.build(lengths.data(), 288) && distances.build(distanceLengths.data(), 30);
    }

    bool readDynamicCodes()
    {
        const int literalCount = int(take(5)) + 257;
        const int distanceCount = int(take(5)) + 1;
        const int lengthCodeCount = int(take(4)) + 4;
        std::array<int, 19> lengthCodeLengths{};
        for (int k = 0; k < lengthCodeCount; ++k)
            lengthCodeLengths[size_t(LengthCodeOrder[size_t(k)])] = int(take(3));
        if (!lengthCodes.build(lengthCodeLengths.data(), 19))
            return false;
        std::array<int, 320> lengths{};
        for (int k = 0; k < literalCount + distanceCount;) {
            const int symbol = decode(lengthCodes);
            int repeat = 0;
            int value = 0;
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[size_t(k++)] = symbol;
                continue;
            }
            if (symbol == 16) {
                if (k == 0)
                    return false;
                value = lengths[size_t(k - 1)];
                repeat = 3 + int(take(2));
            } else {
                repeat = symbol == 17 ? 3 + int(take(3)) : 11 + int(take(7));
            }
            if (k + repeat > literalCount + distanceCount)
                return false;
            for (; repeat > 0; --repeat)
                lengths[size_t(k++)] = value;
        }
        return literals.build(lengths.data(), literalCount) &&
               distances.build(lengths.data() + literalCount, distanceCount);
    }

    bool skipSymbols()
    {
        for (;;) {
            const int symbol = decode(literals);
            if (symbol < 0 || symbol > 285 || position > size * 8)
                return false;
            if (symbol < 256)
                continue;
            if (symbol == 256)
                return true;
            position += LengthExtraBits[size_t(symbol - 257)];
            const int distance = decode(distances);
            if (distance < 0 || distance > 29)
                return false;
            position += distance < 4 ? 0 : distance / 2 - 1;
        }
    }

    const uchar *data;
    qint64 size;
    qint64 position = 0;
    Decoder lengthCodes;
    Decoder literals;
    Decoder distances;
};

} // namespace

PngRowStream::PngRowStream(qint64 rowSize, qint64 bandLimit, const QString &path)
    : rowSize(rowSize), path(path), bandCapacity(qMax<qint64>(1, bandLimit / rowSize)),
      repeatedRowsToCut((MatchWindow + rowSize - 1) / rowSize),
      band(new (std::nothrow) uchar[size_t(bandCapacity * rowSize)]),
      compressor(libdeflate_alloc_compressor(CompressionLevel), &libdeflate_free_compressor)
{
    if (!compressor || !band)
        OutOfMemory(path);
    zlibStream.append("\x78\x9c", 2); // deflate with a 32 KB window, the default level
}

PngRowStream::~PngRowStream() = default;

void PngRowStream::addRow()
{
    const uchar *row = nextRow();
    adler = quint32(libdeflate_adler32(adler, row, size_t(rowSize)));
    bool repeated = row[0] == UpFilter;
    if (repeated) {
        uchar any = 0;
        for (qint64 k = 1; k < rowSize; ++k)
            any |= row[k];
        repeated = any == 0;
    }
    if (repeatedRowsPending > 0) {
        // The band is empty; the row went to its start.
        if (repeated) {
            ++repeatedRowsPending;
            return;
        }
        writeRepeatedRows(false);
    }
    addToBand(repeated);
}

void PngRowStream::addRepeatedRow()
{
    // The checksum of the filter byte and the zeros after it: the zeros add nothing to the sum
    // of the bytes, and that sum once each to the sum of the sums.
    constexpr quint64 AdlerBase = 65521;
    const quint64 sum = ((adler & 0xFFFF) + UpFilter) % AdlerBase;
    const quint64 sums = ((adler >> 16) + quint64(rowSize) % AdlerBase * sum) % AdlerBase;
    adler = quint32(sums << 16 | sum);
    if (repeatedRowsPending > 0) {
        ++repeatedRowsPending;
        return;
    }
    uchar *row = nextRow();
    row[0] = UpFilter;
    std::memset(row + 1, 0, size_t(rowSize - 1));
    addToBand(true);
}

// The row at nextRow() joins the band; a run of repeated rows that fills a match window leaves
// it, to be coded apart.
void PngRowStream::addToBand(bool repeated)
{
    ++bandRows;
    repeatedAtBandEnd = repeated ? repeatedAtBandEnd + 1 : 0;
    if (repeatedAtBandEnd >= repeatedRowsToCut) {
        if (bandRows > repeatedAtBandEnd)
            compressBand(bandRows - repeatedAtBandEnd, false);
        repeatedRowsPending = repeatedAtBandEnd;
        bandRows = 0;
        repeatedAtBandEnd = 0;
    } else if (bandRows == bandCapacity) {
        compressBand(bandRows, false);
        bandRows = 0;
        repeatedAtBandEnd = 0;
    }
}

QByteArray PngRowStream::finish()
{
    if (repeatedRowsPending > 0)
        writeRepeatedRows(true);
    else
        compressBand(bandRows, true);
    if (bitCount > 0)
        putBits(0, 8 - bitCount);
    uchar sum[4];
    qToBigEndian<quint32>(adler, sum);
    zlibStream.append(reinterpret_cast<const char *>(sum), 4);
    return std::move(zlibStream);
}

void PngRowStream::putBits(quint32 value, int count)
{
    bits |= quint64(value) << bitCount;
    bitCount += count;
    while (bitCount >= 8) {
        zlibStream.append(char(bits & 0xFF));
        bits >>= 8;
        bitCount -= 8;
    }
}

// An empty stored block: it ends on a byte boundary, where libdeflate's blocks must start
// because a stored block among them counts its padding from the start of its stream.
void PngRowStream::alignToByte()
{
    if (bitCount == 0)
        return;
    putBits(0, 3); // not the last, stored
    if (bitCount > 0)
        putBits(0, 8 - bitCount);
    zlibStream.append("\x00\x00\xff\xff", 4);
}

void PngRowStream::compressBand(qint64 rows, bool final)
{
    alignToByte();
    const size_t size = size_t(rows * rowSize);
    compressed.resize(libdeflate_deflate_compress_bound(compressor.get(), size));
    const size_t written = libdeflate_deflate_compress(compressor.get(), band.get(), size,
                                                       compressed.data(), compressed.size());
    if (written == 0)
        OutOfMemory(path);
    if (final) {
        zlibStream.append(reinterpret_cast<const char *>(compressed.data()), qsizetype(written));
        return;
    }
    qint64 lastBlockStart = 0;
    qint64 end = 0;
    if (!BlockReader(compressed.data(), qint64(written)).read(lastBlockStart, end)) {
        // Not what deflate's format says: the rows go as they are rather than be lost.
        storeBand(size);
        return;
    }
    // More blocks follow.
    compressed[size_t(lastBlockStart / 8)] &= uchar(~(1u << (lastBlockStart % 8)));
    const qsizetype wholeBytes = qsizetype(end / 8);
    zlibStream.append(reinterpret_cast<const char *>(compressed.data()), wholeBytes);
    if (end % 8 != 0)
        putBits(compressed[size_t(wholeBytes)] & ((1u << (end % 8)) - 1), int(end % 8));
}

void PngRowStream::storeBand(size_t size)
{
    for (size_t start = 0; start < size; start += 0xFFFF) {
        const quint32 length = quint32(qMin<size_t>(size - start, 0xFFFF));
        putBits(0, 3); // not the last, stored
        putBits(0, 5); // to the byte's end
        putBits(length, 16);
        putBits(~length & 0xFFFF, 16);
        zlibStream.append(reinterpret_cast<const char *>(band.get() + start), qsizetype(length));
    }
}

// Each pending row is its filter byte and zeros: the filter byte and one zero as literals, the
// other zeros as matches one byte back, in a block whose code holds only these symbols.
void PngRowStream::writeRepeatedRows(bool final)
{
    const qint64 zeros = rowSize - 1;
    const qint64 fullMatches = (zeros - 1) / 258;
    const int rest = int((zeros - 1) % 258);
    constexpr int EndOfBlock = 256;
    constexpr int LongestMatch = 285;
    const LengthCode restCode = LengthCodeOf(qMax(rest, 3));

    // A complete code: 1 + 1/2 + 1/4 + 1/8 (+ 1/16 + 1/16).
    std::array<int, 288> lengths{}; // 286 literal and length symbols, then two distances
    lengths[LongestMatch] = 1;
    lengths[0] = 2;
    lengths[UpFilter] = 3;
    if (rest >= 3) {
        lengths[size_t(restCode.symbol)] = 4;
        lengths[EndOfBlock] = 4;
    } else {
        lengths[EndOfBlock] = 3;
    }
    lengths[286] = 1; // distance 1
    lengths[287] = 1; // distance 2, unused: a code of one symbol is not complete

    // The code lengths are sent coded themselves: lengths 0 to 4 as such, runs of zeros by 17
    // and 18; 18 takes two bits, the others three.
    std::array<int, 19> lengthCodeLengths{};
    for (const int symbol : {0, 1, 2, 3, 4, 17})
        lengthCodeLengths[size_t(symbol)] = 3;
    lengthCodeLengths[18] = 2;
    const std::vector<Code> lengthCodes = CanonicalCodes(lengthCodeLengths.data(), 19);
    constexpr int LengthCodesSent = 18; // up to the length code for 1

    putBits(final ? 1 : 0, 1);
    putBits(2, 2); // dynamic codes
    putBits(286 - 257, 5);
    putBits(2 - 1, 5);
    putBits(LengthCodesSent - 4, 4);
    for (int k = 0; k < LengthCodesSent; ++k)
        putBits(quint32(lengthCodeLengths[size_t(LengthCodeOrder[size_t(k)])]), 3);
    auto putCode = [this](const Code &code) { putBits(code.bits, code.length); };
    for (size_t k = 0; k < lengths.size();) {
        if (lengths[k] != 0) {
            putCode(lengthCodes[size_t(lengths[k])]);
            ++k;
            continue;
        }
        size_t run = 0;
        while (k + run < lengths.size() && lengths[k + run] == 0)
            ++run;
        k += run;
        while (run >= 11) {
            const size_t part = qMin<size_t>(run, 138);
            putCode(lengthCodes[18]);
            putBits(quint32(part - 11), 7);
            run -= part;
        }
        if (run >= 3) {
            putCode(lengthCodes[17]);
            putBits(quint32(run - 3), 3);
            run = 0;
        }
        for (; run > 0; --run)
            putCode(lengthCodes[0]);
    }

    const std::vector<Code> codes = CanonicalCodes(lengths.data(), 286);
    const Code oneBack = CanonicalCodes(lengths.data() + 286, 2)[0];
    for (qint64 row = 0; row < repeatedRowsPending; ++row) {
        putCode(codes[UpFilter]);
        putCode(codes[0]);
        for (qint64 k = 0; k < fullMatches; ++k) {
            putCode(codes[LongestMatch]);
            putCode(oneBack);
        }
        if (rest >= 3) {
            putCode(codes[size_t(restCode.symbol)]);
            putBits(quint32(restCode.extra), restCode.extraBits);
            putCode(oneBack);
        } else {
            for (int k = 0; k < rest; ++k)
                putCode(codes[0]);
        }
    }
    putCode(codes[EndOfBlock]);
    repeatedRowsPending = 0;
}
