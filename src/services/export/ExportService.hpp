#pragma once

// The export run: copies of originals, converted JPEGs, XMP sidecars, or the JSON catalogue or
// CSV table of a list of records, written into one folder outside the library, with per-run
// unique file names and a German result text. It only reads the library; every file is written
// under a temporary name and renamed into place, and no file that is a source is replaced.
// Stateless; a run blocks while it works and may run on any thread.

#include "models/ImageRecord.hpp"
#include "services/export/ImageExportService.hpp"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace orvalis {

// The six formats of the export sheet; the raw value is the German label shown.
enum class ExportFormat { original, originalWithXmp, xmpOnly, jpeg, json, csv };

namespace ExportFormats {
inline constexpr std::array<ExportFormat, 6> allCases{ExportFormat::original, ExportFormat::originalWithXmp,
                                                      ExportFormat::xmpOnly,  ExportFormat::jpeg,
                                                      ExportFormat::json,     ExportFormat::csv};
QString rawValue(ExportFormat format);
// The symbol name of the format's icon.
QString icon(ExportFormat format);
std::optional<ExportFormat> fromRawValue(const QString &raw);
// Whether the format writes images, and so takes scaling and watermark settings.
bool adjustsImages(ExportFormat format);
}  // namespace ExportFormats

// What one run exports, taken from the sheet when it starts.
struct ExportRequest {
    QList<ImageRecord> targets;
    QString dataDirectory;
    QString targetFolder;
    ExportFormat format = ExportFormat::original;
    bool enableScaling = false;
    int64_t scalePreset = 1920;
    bool enableWatermark = false;
    QString watermarkText;
    WatermarkPosition watermarkPosition = WatermarkPosition::bottomTrailing;
    double watermarkOpacity = 0.6;

    // The options every conversion of the run uses: the JPEG format always scales, quality 0.9.
    ImageExportOptions imageOptions() const;
};

// A record that a run could not export, and why.
struct ExportFailure {
    // The record's stored file name, relative to the data directory.
    QString path;
    // German, for the user: "Die Datei fehlt.", …
    QString reason;
    friend bool operator==(const ExportFailure &, const ExportFailure &) = default;
};

struct ExportResult {
    // How many failed records the result names.
    static constexpr int detailLimit = 50;

    // Records in the run, and those that failed.
    int64_t total = 0;
    int64_t failed = 0;
    // The first detailLimit failed records, in the run's order, with their reasons.
    QList<ExportFailure> failures;
    // Records visited (the copying formats), for the progress shown at the end.
    int64_t processed = 0;
    // The run wrote nothing: the folder was refused.
    bool refused = false;
    // Every record and list was written.
    bool success = true;
    QString resultMessage;
    QString statusMessage;
};

class ExportService {
public:
    static QString jsonFileName() { return QStringLiteral("orvalis_export.json"); }
    static QString csvFileName() { return QStringLiteral("orvalis_export.csv"); }

    // Called after each record of the copying formats with (records done, records in the run).
    using Progress = std::function<void(int64_t, int64_t)>;

    // Runs the export to its end; never throws. A target folder inside the data directory is
    // refused with a German message before anything is written.
    ExportResult run(const ExportRequest &request, const Progress &progress = {}) const;

    // The JSON catalogue: an array of the records' standard coding, pretty-printed with sorted
    // keys and escaped slashes.
    static QByteArray jsonCatalogue(const QList<ImageRecord> &records);
    // The CSV table with its header line, UTF-8, every line ending in a line feed.
    static QByteArray csvTable(const QList<ImageRecord> &records);
    // A coordinate as the table writes it: shortest round-trip form with a fractional part,
    // exponent form below 0.0001 ("0.0", "48.0", "1e-05").
    static QString csvNumber(double value);
    // A quoted text cell; text that a spreadsheet would run as a formula gets an apostrophe.
    static QString csvText(const QString &text);
};

}  // namespace orvalis
