#include "engine/monitors/PCInfoLoader.h"

#include "engine/util/PCInfoManager.h"

namespace Zento {

PCInfoHandle LoadPCInfo(const std::shared_ptr<Logger>& logger) {
    PCInfoHandle reader(new PCInfoManager(logger));
    reader->Init();  // nothing can fail that LoadInfo does not cover
    reader->LoadInfo();
    return reader;
}

void PCInfoDeleter::operator()(PCInfoManager* reader) const { delete reader; }

}  // namespace Zento
