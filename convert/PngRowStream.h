#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

struct libdeflate_compressor;

// The filter types a PNG row may start with that pages use.
enum PngFilter : uchar { NoFilter = 0, UpFilter = 2 };

// The zlib stream of a PNG page's filtered rows, built as the rows come, holding at most a band
// of them. On a text page most rows under the "Up" filter repeat the row above, and libdeflate
// spends most of its time matching those runs of zeros byte by byte: runs of such rows are coded
// here directly, each as a block of its own, and the rows between go to libdeflate.
class PngRowStream
{
public:
    // Rows of `rowSize` bytes, the filter byte first; a row filtered "Up" whose bytes are all
    // zeros repeats the row above. `path` names the page in a failure.
    PngRowStream(qint64 rowSize, qint64 bandLimit, const QString &path);
    ~PngRowStream();

    // Where the next row goes; addRow() takes it. Both addRow() and finish() throw a Failure
    // when memory runs out.
    uchar *nextRow() { return band.get() + bandRows * rowSize; }
    void addRow();
    // Adds a row that repeats the row above, filtered "Up": its zeros are written only where
    // libdeflate is to read them.
    void addRepeatedRow();
    // The whole zlib stream, handed over: the last call.
    QByteArray finish();

private:
    void addToBand(bool repeated);
    void compressBand(qint64 rows, bool final);
    void storeBand(size_t size);
    void writeRepeatedRows(bool final);
    void putBits(quint32 value, int count);
    void alignToByte();

    qint64 rowSize;
    QString path;
    qint64 bandCapacity;
    // Repeated rows are coded apart once they fill a match window; shorter runs stay in the band.
    qint64 repeatedRowsToCut;
    // Not cleared: a large band is touched only as far as rows fill it.
    std::unique_ptr<uchar[]> band;
    qint64 bandRows = 0;
    qint64 repeatedAtBandEnd = 0;
    qint64 repeatedRowsPending = 0;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor *)> compressor;
    std::vector<uchar> compressed;
    QByteArray zlibStream;
    quint64 bits = 0;
    int bitCount = 0;
    quint32 adler = 1;
};
