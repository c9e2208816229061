// TTagManager: the COM object behind ITagManager. Each object owns one
// Pendrax instance and forwards every method to one flat function.
#pragma once

#include "Ferrolux_h.h"
#include "pendrax/Pendrax.h"

#include <atomic>

// Objects and server locks alive, for DllCanUnloadNow.
extern std::atomic<long> gServerObjects;
// Counted apart from the objects because a client can keep the server loaded while it owns no
// object, so unloading has to wait until both counters are zero. Both are atomic since COM clients
// may create, release and lock from different threads.
extern std::atomic<long> gServerLocks;
extern HMODULE gServerModule;

// Constructor and destructor are private, so an object comes from Create and ends by its reference
// count, not by an outside delete or by leaving a scope. The atomic member also makes the class
// uncopyable, which keeps a copy from sharing the same handle.
class TTagManager final : public ITagManager {
public:
    // Creates an object with its Pendrax instance, or gives E_UNEXPECTED when
    // Pendrax is not bound.
    static HRESULT Create(REFIID riid, void** object);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The decision to destroy must rest on the value that the atomic decrement returns: with a
    // second read of the counter, two threads could both see zero.
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch, through the type library
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    // Automation passes arguments last first: for LoadFromFile(FileName, TagType),
    // params->rgvarg[0] holds TagType and rgvarg[1] holds FileName. The type library must
    // therefore agree with the ITagManager methods in parameter order and type.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;
    // ITagManager
    HRESULT STDMETHODCALLTYPE LoadFromFile(VARIANT FileName, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE SaveToFile(VARIANT FileName, LONG TagType) override;
    // Each VARIANT pointer is a result that the caller clears afterwards, so strings stored there
    // must be allocated the COM way and handed over.
    HRESULT STDMETHODCALLTYPE GetTagByIndex(LONG Index, LONG TagType, VARIANT* Name, VARIANT* Tag, VARIANT* Language,
                                            VARIANT* Description, VARIANT* ExtTagType, VARIANT* NameValue,
                                            VARIANT* MeanValue, VARIANT* DataType) override;
    HRESULT STDMETHODCALLTYPE GetTagByName(VARIANT Name, VARIANT* Tag, LONG TagType) override;
    // VARIANTs passed by value stay the caller's to clear; an implementation may read or copy them
    // but must not free their contents.
    HRESULT STDMETHODCALLTYPE SetTag(VARIANT Name, VARIANT Value, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE DeleteTagByName(VARIANT Name, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE DeleteTagByIndex(LONG Index, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE GetCoverArtToFile(LONG Index, VARIANT FileName, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE AddCoverArtFromFile(VARIANT FileName, VARIANT Name, VARIANT Description, LONG CoverType,
                                                  LONG TagType) override;
    HRESULT STDMETHODCALLTYPE DeleteCoverArtByIndex(LONG Index, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE RemoveTagsFromFile(VARIANT FileName, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE AddTag(VARIANT Name, VARIANT Value, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE TagCount(VARIANT* Value, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE CoverArtCount(VARIANT* Value, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE GetAudioAttribute(LONG Attribute, VARIANT* Value) override;
    HRESULT STDMETHODCALLTYPE GetAudioFormat(VARIANT FileName, VARIANT* Value) override;
    HRESULT STDMETHODCALLTYPE SaveToFileEx(VARIANT FileName, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE SetTagEx(VARIANT Name, VARIANT Value, LONG TagType, VARIANT Language,
                                       VARIANT Description, LONG ExtTagType) override;
    HRESULT STDMETHODCALLTYPE GetWAVEVNT(LONG Index, VARIANT* EventID, VARIANT* ParamType, VARIANT* StreamNumber,
                                         VARIANT* AudioStreamOffset, VARIANT* wParam, VARIANT* lParam,
                                         VARIANT* TokenData, VARIANT* Bookmark) override;
    // A stream handed out carries its own reference, which the caller releases.
    HRESULT STDMETHODCALLTYPE GetCoverArtStream(LONG Index, LONG TagType, IUnknown** Stream,
                                                VARIANT* Description) override;
    // The incoming stream is only lent for the call; keeping it longer takes an AddRef.
    HRESULT STDMETHODCALLTYPE AddCoverArtFromStream(IUnknown* Stream, VARIANT Name, VARIANT Description,
                                                    LONG CoverType, VARIANT MIMEType, LONG PictureFormat, LONG Width,
                                                    LONG Height, LONG ColorDepth, LONG TagType) override;
    HRESULT STDMETHODCALLTYPE GetTagDataStream(LONG Index, VARIANT* Name, LONG* DataType, IUnknown** Stream,
                                               LONG TagType) override;
    HRESULT STDMETHODCALLTYPE SetTagDataStream(LONG Index, VARIANT Name, LONG DataType, IUnknown* Stream,
                                               LONG TagType) override;
    HRESULT STDMETHODCALLTYPE SetMP4CommonTag(VARIANT Name, VARIANT Mean, VARIANT Value, LONG DataType,
                                              LONG MP4TagType) override;
    HRESULT STDMETHODCALLTYPE SetMP4ExtraTag(VARIANT Name, VARIANT Value, LONG DataType) override;

private:
    TTagManager(VantrelHandle handle, ITypeInfo* typeInfo);
    // Not virtual, which is enough because the class is final. Deletion has to go through a
    // TTagManager pointer, as COM interfaces have no virtual destructor.
    ~TTagManager();

    // Starts at one for the code that constructs the object. If the pointer is then handed out
    // through QueryInterface, the count goes from 1 to 2, and dropping the first reference brings
    // it back to 1; after a failed query the same drop reaches 0.
    std::atomic<ULONG> FRefCount{1};
    VantrelHandle TagsInstanceHandle;
    ITypeInfo* FTypeInfo;
};
