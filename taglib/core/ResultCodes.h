// The maps from each codec's own result numbers into the library's one set of
// result codes (TTagsResultCode): 0 stays 0, a number a map does not list
// becomes tagsUnknownError.
#pragma once

int WMAResultToTagsResult(int codecResult);
int ID3v1ResultToTagsResult(int codecResult);
int ID3v2ResultToTagsResult(int codecResult);
int WAVResultToTagsResult(int codecResult);
int MP4ResultToTagsResult(int codecResult);
int APEv2ResultToTagsResult(int codecResult);
int OggResultToTagsResult(int codecResult);
int FlacResultToTagsResult(int codecResult);
