// The "기타" page: opening download and the IC reader commands.
#pragma once

#include "console/pages/page_support.h"
#include "etc_family.h"

namespace vpos::etc {

// These are references into the family's kind table, not copies. ControlOf matches kinds by
// address, so a copy would find no entry and abort.
inline constexpr const Kind &kDownload = KindDoing(kFamily, Operation::Download);
inline constexpr const Kind &kReaderInit = KindDoing(kFamily, Operation::ReaderInit);
inline constexpr const Kind &kReaderMutualAuth = KindDoing(kFamily, Operation::ReaderMutualAuth);
inline constexpr const Kind &kReaderIntegrity = KindDoing(kFamily, Operation::ReaderIntegrity);
inline constexpr const Kind &kReaderStatus = KindDoing(kFamily, Operation::ReaderStatus);
inline constexpr const Kind &kReaderSetTime = KindDoing(kFamily, Operation::ReaderSetTime);

// There are no options and no SelectedKind override. The base version looks only for radio
// buttons, so among these push buttons it finds none and gives nullptr.
class Page : public FamilyPage {
    Q_OBJECT
  public:
    explicit Page(QWidget *parent);

    // Each handler sends one fixed kind, whatever SelectedKind would give.
    void btn_start_Click() { Run(&kDownload); }
    void btn_ic_init_Click() { Run(&kReaderInit); }
    void btn_ic_keydown_Click() { Run(&kReaderMutualAuth); }
    void btn_ic_integrity_Click() { Run(&kReaderIntegrity); }
    void btn_ic_status_Click() { Run(&kReaderStatus); }
    void btn_ic_settime_Click() { Run(&kReaderSetTime); }
};

}  // namespace vpos::etc
