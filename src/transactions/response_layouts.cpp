/*
 * Collects the card, cash, point, check, download and IC response layouts into one dispatch table.
 */
#include "transactions/response_layouts.h"

#include "transactions/card_layout.h"
#include "transactions/cash_layout.h"
#include "transactions/check_layout.h"
#include "transactions/etc_layout.h"
#include "transactions/point_layout.h"

namespace vpos {

const ResponseDispatch &ConsoleResponseDispatch()
{
    // Built on the first call and shared by every later one.
    static const ResponseDispatch dispatch({&card::kResponse, &cash::kResponse, &point::kResponse,
                                            &check::kResponse, &etc::kDownloadResponse,
                                            &etc::kIcResponse});
    return dispatch;
}

}  // namespace vpos
