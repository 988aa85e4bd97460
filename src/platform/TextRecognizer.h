#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

// The text recogniser on Tesseract 5. Languages are named by identifiers such as "en-US"
// and "ru-RU", mapped from the installed traineddata. Safe to call from several threads:
// each call borrows an engine of its own from a small pool.
// The program calls these through the vision module (src/media): a function added here is
// forwarded by MediaEngines.h, VisionModule and TextRecognizerProxy.cpp as well.
namespace TextRecognizer {

struct Run {
    QString text;
    // Normalised to the image, origin at the bottom left; on a tilted page the boxes are
    // those of the page turned level by its measured skew, so that its lines run flat, and
    // on a page lying on its side or upside down those of the page turned upright.
    QRectF box;
    int line = -1; // the text line it belongs to: runs of one printed line share it
    // The width of one character cell, normalised as the box, when its line is set in a
    // monospaced face (its characters' centres step evenly), else 0; negative for a line too
    // short to tell whose few characters step evenly.
    double pitch = 0;
};

// What one bitmap gave: its runs and the clockwise quarter turns (0 to 3) that brought it
// upright for reading.
struct Page {
    QList<Run> runs;
    int quarterTurns = 0;
};

// The identifiers of the installed languages, in a fixed order; empty when none is found.
[[nodiscard]] QStringList supportedLanguages();

// The text runs of a bitmap, read upright (a page lying on its side or upside down is turned
// first: the direction of its lines and Tesseract's orientation detection, Debian's
// tesseract-ocr-osd, decide): the words of each of Tesseract's text lines, split where a gap is
// wide, so a run is a phrase or a table cell. Transparent pixels read as white; a page that
// needs no correction is read as Tesseract's command line reads it, grey as grey and colour as
// colour; one with tinted ground (bands, shaded boxes) as its ink on white. `dpi` 0 means
// unknown (Tesseract estimates it). Nothing when no engine could start for these languages
// (missing language data).
// The bitmap is taken by value: handed over with std::move, it is let go of as soon as the
// recogniser has made its own input of it.
[[nodiscard]] std::optional<Page> recognize(QImage image, const QStringList &languages, bool accurate, double dpi);

// How many threads one recognition may use inside Tesseract (its OpenMP limit).
[[nodiscard]] int threadsPerRecognition();

// Tesseract's OpenMP runtime reads its thread limit once, when the library loads. A
// process that recognises pages in parallel calls this first thing in main(): unless a
// limit is set, it sets OMP_THREAD_LIMIT=1 and executes itself again (on failure it
// returns and the process goes on with the default limit). Without the limit, Tesseract's
// own threads on every page worker, each spinning while it waits, crowd out the workers:
// a page takes five times as long on two cores.
void restartWithThreadLimit(char **argv);

// Keeps Tesseract's and Leptonica's own diagnostics off standard error.
void silenceDiagnostics();

} // namespace TextRecognizer
