/*
 * Keeps the process-wide list of subtitle items with increasing ids. A recognition result
 * overwrites the last item while that item is partial and starts a new one otherwise.
 */
#include "helper_service/speech/TranslationDatas.h"

namespace KvHelper {

QJsonObject TranslationData::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("srcText"), srcText},
                       {QStringLiteral("dstText"), dstText},
                       {QStringLiteral("status"), status}};
}

TranslationDatas* TranslationDatas::instance() {
    static TranslationDatas datas;
    return &datas;
}

TranslationData& TranslationDatas::append() {
    TranslationData item;
    // Ids keep counting across clearItems(), so an item added after a clear does not reuse an
    // earlier id.
    item.id = nextId++;
    items.append(item);
    return items.last();
}

TranslationData& TranslationDatas::lastItem() {
    return items.isEmpty() ? append() : items.last();
}

TranslationData TranslationDatas::updateCurrentItem(const QString& text, const QString& translation,
                                                    const QString& srcCode, const QString& dstCode, int status) {
    TranslationData* last = &lastItem();
    // A last item that is no longer partial is kept as it is, and the result goes into a newly
    // appended item.
    if (last->status != TranslationData::kPartial) last = &append();
    last->srcText = text;
    last->dstText = translation;
    last->status = status;
    last->srcCode = srcCode;
    last->dstCode = dstCode;
    return *last;
}

void TranslationDatas::clearItems() {
    items.clear();
}

}  // namespace KvHelper
