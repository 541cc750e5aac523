#pragma once

// Download of the SigLIP 2 model files into the model folder of a models directory.
//
// Lives on the main thread: every method must be called there and every property changes
// there. downloadModel() runs one file after the other through QNetworkAccessManager; a body
// is streamed into a temporary file beside its target and renamed into place only when the
// server answered 2xx and the whole announced length arrived. A file already present at its
// expected size or larger is not fetched again.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvalis {

struct SigLIPFileInfo {
    const char *fileName;
    int64_t expectedBytes;
};

class ModelDownloadService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY currentFileNameChanged)
    Q_PROPERTY(int currentFileIndex READ currentFileIndex NOTIFY currentFileIndexChanged)
    Q_PROPERTY(double overallProgress READ overallProgress NOTIFY overallProgressChanged)
    Q_PROPERTY(qint64 downloadedBytesTotal READ downloadedBytesTotal NOTIFY downloadedBytesTotalChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    // Empty when there is no error.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    static constexpr const char *huggingFaceRepo = "google/siglip2-so400m-patch16-naflex";
    static constexpr const char *baseURLString =
        "https://huggingface.co/google/siglip2-so400m-patch16-naflex/resolve/main";
    static constexpr const char *modelFolderName = "siglip2-so400m-patch16-naflex";
    static constexpr const char *userAgent = "Orvalis/1.0 (Linux)";
    static constexpr std::array<SigLIPFileInfo, 7> requiredFiles{{
        {"config.json", 590},
        {"preprocessor_config.json", 393},
        {"special_tokens_map.json", 636},
        {"tokenizer_config.json", 39000},
        {"tokenizer.model", 4350000},
        {"tokenizer.json", 34500000},
        {"model.safetensors", 4542792928},
    }};
    static constexpr int64_t totalDownloadBytes = 4581683547;

    explicit ModelDownloadService(QObject *parent = nullptr);
    ~ModelDownloadService() override;

    // The process-wide instance; create and use it on the main thread only.
    static ModelDownloadService &shared();
    // Ends the network manager and its HTTP thread, dropping a download under way; for the end
    // of the program, before Qt is torn down. Later downloads fail.
    void closeNetwork();

    bool isDownloading() const { return isDownloading_; }
    QString currentFileName() const { return currentFileName_; }
    int currentFileIndex() const { return currentFileIndex_; }
    double overallProgress() const { return overallProgress_; }
    qint64 downloadedBytesTotal() const { return downloadedBytesTotal_; }
    QString statusMessage() const { return statusMessage_; }
    const std::optional<QString> &errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }

    // Fetches the missing files into modelsDir + "/siglip2-so400m-patch16-naflex". True when all
    // seven are in place; false when a run is going (or a cancelled one has not returned yet),
    // when cancelled or on failure, with the reason in errorMessage or statusMessage.
    QCoro::Task<bool> downloadModel(QString modelsDir);
    // Stops the run under way; also marks the service cancelled when nothing runs.
    Q_INVOKABLE void cancelDownload();

    // "model.safetensors" (larger than 1000000000 bytes), "tokenizer.json" and "config.json"
    // present in the model folder.
    static bool isModelInstalled(const QString &modelsDir);
    // Total size of the model folder as display text; none for a missing or empty folder.
    static std::optional<QString> installedModelSizeString(const QString &modelsDir);
    // Byte counts as shown to the user (decimal units, German number format).
    static QString formatByteCount(int64_t bytes);

    // Address the files are fetched from, in place of baseURLString.
    void setBaseUrlForTesting(const QString &baseUrl) { baseUrl_ = baseUrl; }

signals:
    void isDownloadingChanged();
    void currentFileNameChanged();
    void currentFileIndexChanged();
    void overallProgressChanged();
    void downloadedBytesTotalChanged();
    void statusMessageChanged();
    void errorMessageChanged();

private:
    QCoro::Task<bool> downloadSingleFile(QString source, QString target, int64_t accumulatedPreviousBytes);

    void setIsDownloading(bool value);
    void setCurrentFileName(const QString &value);
    void setCurrentFileIndex(int value);
    void setOverallProgress(double value);
    void setDownloadedBytesTotal(int64_t value);
    void setStatusMessage(const QString &value);
    void setErrorMessage(const std::optional<QString> &value);

    bool isDownloading_ = false;
    QString currentFileName_;
    int currentFileIndex_ = 0;
    double overallProgress_ = 0;
    int64_t downloadedBytesTotal_ = 0;
    QString statusMessage_;
    std::optional<QString> errorMessage_;

    bool isCancelled_ = false;
    // True from the start of a run until it has returned, cancelled or not.
    bool runActive_ = false;
    QString baseUrl_ = QString::fromLatin1(baseURLString);
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> activeReply_;
};

}  // namespace orvalis
