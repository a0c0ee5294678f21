// The recognised utterances of this process run, oldest first. Partial results of one utterance keep
// rewriting its item; the first result after a final one starts a new item with the next id. Ids are
// never reused, not even after a clear. Main thread only.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

namespace KvHelper {

struct TranslationData {
    static constexpr int kPartial = 2;
    static constexpr int kFinal = 3;

    QString srcText;
    QString dstText;
    QString srcCode;
    QString dstCode;
    int id = 0;
    int status = kFinal;

    // {"id", "srcText", "dstText", "status"}: what the shell is sent.
    QJsonObject toJson() const;
};

class TranslationDatas {
public:
    static TranslationDatas* instance();

    // The newest item; on an empty list a new empty final item is appended first.
    TranslationData& lastItem();
    // Writes a result into the current utterance (a new one when the last is final); returns a copy.
    TranslationData updateCurrentItem(const QString& text, const QString& translation, const QString& srcCode,
                                      const QString& dstCode, int status);
    void clearItems();

private:
    TranslationData& append();

    QList<TranslationData> items;
    int nextId = 0;
};

}  // namespace KvHelper

Q_DECLARE_METATYPE(KvHelper::TranslationData)
