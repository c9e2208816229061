#include "taglib/core/ResultCodes.h"

#include "taglib/containers/Flac.h"
#include "taglib/containers/MP4.h"
#include "taglib/containers/Ogg.h"
#include "taglib/containers/WAV.h"
#include "taglib/containers/WMA.h"
#include "taglib/core/TagTypes.h"
#include "taglib/id3ape/APEv2.h"
#include "taglib/id3ape/ID3v1.h"
#include "taglib/id3ape/ID3v2.h"

#include <span>

namespace {

// A codec's number and the library code it becomes.
struct TResultPair {
    int Codec;
    TTagsResultCode Tags;
};

// The maps keep a code for some numbers their codec never returns (written as
// plain numbers); callers may have relied on them. A file the process may not
// write is refused alike by every codec: it cannot be opened for the
// read-write access a save needs.
constexpr TResultPair kWMA[] = {
    {wmaNotFound, tagsFileNotFoundOrNoData},
    {wmaRuntimeMissing, tagsWMARuntimeMissing},
    {wmaEditorFailed, tagsWMAEditorFailed},
    {wmaNoHeaderInfo, tagsWMANoHeaderInfo},
    {wmaCountFailed, tagsWMAAttributeCountFailed},
    {wmaAddFailed, tagsWriteFailed},
    {wmaReadOnly, tagsNoExclusiveAccess},
    {wmaFileChanged, tagsNoExclusiveAccess},
};
constexpr TResultPair kID3v1[] = {
    {id3v1CannotOpen, tagsCannotOpen},
    {id3v1ReadError, tagsException},
    {id3v1WriteError, tagsWriteFailed},
    {id3v1ReadOnly, tagsNoExclusiveAccess},
};
constexpr TResultPair kID3v2[] = {
    {id3v2NoTag, tagsNoTag},
    {id3v2NothingToSave, tagsNothingToWrite},
    {3, tagsCodec3},
    {id3v2CannotOpen, tagsCannotOpen},
    {id3v2HostWriteError, tagsException},
    {id3v2WriteError, tagsWriteFailed},
    {id3v2HostNotFit, tagsBadStructure},
    {id3v2UnsupportedVersion, tagsUnsupportedVersion},
    {9, tagsWrongKind},
    {10, tagsSizeOverflow},
    {id3v2NoExclusiveAccess, tagsNoExclusiveAccess},
    // A file the process may not write: it cannot be opened for the
    // read-write access a save needs.
    {id3v2ReadOnly, tagsNoExclusiveAccess},
    // This codec's additions: a tag read only in part, which a save refuses
    // (a damaged structure), and a tag too large for the format.
    {id3v2PartlyRead, tagsBadStructure},
    {id3v2TooLarge, tagsSizeOverflow},
};
constexpr TResultPair kWAV[] = {
    {1, tagsNoTag},
    {2, tagsNothingToWrite},
    {3, tagsCodec3},
    {wavCannotOpen, tagsCannotOpen},
    {5, tagsException},
    {wavTempFileFailed, tagsWriteFailed},
    {wavBadStructure, tagsBadStructure},
    {8, tagsUnsupportedVersion},
    {wavNotWave, tagsWrongKind},
    {wavSizeOverflow, tagsSizeOverflow},
    {wavNoExclusiveAccess, tagsNoExclusiveAccess},
    {wavReadOnly, tagsNoExclusiveAccess},
};
constexpr TResultPair kMP4[] = {
    {mp4NoTag, tagsNoTag},
    {2, tagsNothingToWrite},
    {3, tagsCodec3},
    {mp4CannotOpen, tagsCannotOpen},
    {mp4ReadError, tagsException},
    {6, tagsWriteFailed},
    {7, tagsSizeOverflow},
    {8, tagsUnsupportedVersion},
    {mp4NotMP4, tagsWrongKind},
    {10, tagsNoExclusiveAccess},
    {mp4ChunkOffset32Failed, tagsMP4ChunkOffset32Failed},
    {mp4ChunkOffset64Failed, tagsMP4ChunkOffset64Failed},
};
constexpr TResultPair kAPEv2[] = {
    {apev2NoTag, tagsNoTag},
    {2, tagsNothingToWrite},
    {3, tagsCodec3},
    {apev2CannotOpen, tagsCannotOpen},
    {5, tagsException},
    {6, tagsWriteFailed},
    {apev2Damaged, tagsBadStructure},
    {apev2UnsupportedVersion, tagsUnsupportedVersion},
    {apev2ShortFooter, tagsWrongKind},
    {apev2ReadOnly, tagsNoExclusiveAccess},
};
constexpr TResultPair kOgg[] = {
    {1, tagsNoTag},
    {2, tagsNothingToWrite},
    {3, tagsCodec3},
    {oggCannotOpen, tagsCannotOpen},
    {5, tagsException},
    {oggWriteFailed, tagsWriteFailed},
    {oggBrokenComment, tagsBadStructure},
    {8, tagsUnsupportedVersion},
    {oggNoCommentHeader, tagsWrongKind},
    {oggCannotOpenForWriting, tagsNoExclusiveAccess},
    {oggReadOnly, tagsNoExclusiveAccess},
};
constexpr TResultPair kFlac[] = {
    {flacOnlyStreamInfo, tagsNoTag},
    {2, tagsNothingToWrite},
    {3, tagsCodec3},
    {flacCannotOpen, tagsCannotOpen},
    {5, tagsException},
    {flacWriteFailed, tagsWriteFailed},
    {flacNotOggFlac, tagsUnsupportedVersion},
    {flacNotFlac, tagsWrongKind},
    {flacNoExclusiveAccess, tagsNoExclusiveAccess},
    {flacReadOnly, tagsNoExclusiveAccess},
    {flacBadStructure, tagsBadStructure},
    {flacTooLarge, tagsSizeOverflow},
};

int MapResult(std::span<const TResultPair> table, int codecResult) {
    if (codecResult == 0) return tagsSuccess;
    for (const auto& pair : table)
        if (pair.Codec == codecResult) return pair.Tags;
    return tagsUnknownError;
}

}  // namespace

int WMAResultToTagsResult(int codecResult) { return MapResult(kWMA, codecResult); }
int ID3v1ResultToTagsResult(int codecResult) { return MapResult(kID3v1, codecResult); }
int ID3v2ResultToTagsResult(int codecResult) { return MapResult(kID3v2, codecResult); }
int WAVResultToTagsResult(int codecResult) { return MapResult(kWAV, codecResult); }
int MP4ResultToTagsResult(int codecResult) { return MapResult(kMP4, codecResult); }
int APEv2ResultToTagsResult(int codecResult) { return MapResult(kAPEv2, codecResult); }
int OggResultToTagsResult(int codecResult) { return MapResult(kOgg, codecResult); }
int FlacResultToTagsResult(int codecResult) { return MapResult(kFlac, codecResult); }
