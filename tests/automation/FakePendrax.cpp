// Stand-ins for Pendrax.dll that let the server's side of rare paths be
// checked: an event with token data, and a DLL that lacks an export. Every
// other export answers zero (FakePendrax.def maps the names).
#include "pendrax/Pendrax.h"

#include <windows.h>

#include <cstdint>

namespace {
void* gLastToken = nullptr;
}

extern "C" {

std::intptr_t FakeZero() { return 0; }

VantrelHandle PENDRAX_CALL FakeCreate() { return reinterpret_cast<VantrelHandle>(0x10); }

// Event 0 carries the token bytes 0A FF and no bookmark; there is no event 1.
std::int32_t PENDRAX_CALL FakeGetWAVEVNT(VantrelHandle, std::int32_t index, TWaveEventRec* rec) {
    if (index != 0 || !rec) return 1;
    rec->EventID = 7;
    rec->ParamType = 2;
    rec->StreamNumber = 3;
    rec->AudioStreamOffset = 0x123456789ULL;
    rec->wParam = 11;
    rec->lParam = 12;
    auto* token = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    token[0] = 0x0A;
    token[1] = 0xFF;
    rec->TokenData = token;
    rec->TokenDataSize = 2;
    rec->Bookmark = nullptr;
    rec->BookmarkSize = 0;
    gLastToken = token;
    return 0;
}

void* FakeLastToken() { return gLastToken; }
}
