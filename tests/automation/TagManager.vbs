' Ferrolux from VBScript: TagManager.vbs <song.mp3> <cover.jpg>
Option Explicit
Dim failures : failures = 0
Sub Check(ok, what)
    If Not ok Then
        WScript.Echo "FAILED: " & what
        failures = failures + 1
    End If
End Sub

Dim song : song = WScript.Arguments(0)
Dim cover : cover = WScript.Arguments(1)
Dim tm : Set tm = CreateObject("Vantrel.TagManager")

tm.LoadFromFile song, 1
Dim title : tm.GetTagByName "TITLE", title, 1
' Wine's VBScript has no ChrW/AscW: the accented letter is checked by its place.
Check Left(title, 8) = "Sine Caf" And Len(title) = 9, "title read: " & title
Dim count : tm.TagCount count, 1
Check count > 5, "item count: " & count
Dim pictures : tm.CoverArtCount pictures, 1
Check pictures = 2, "picture count: " & pictures

Dim n, v, l, d, e, nv, mv, dt, i, sawAlbum
sawAlbum = False
For i = 0 To count - 1
    tm.GetTagByIndex i, 1, n, v, l, d, e, nv, mv, dt
    If n = "ALBUM" Then sawAlbum = (v = "The Album")
Next
Check sawAlbum, "album listed"

tm.SetTag "TITLE", "VBScript Title", 1
tm.SetTag "BPM", 120, 1
tm.SetTagEx "COMMENT", "From a script", 1, "eng", "vbs", 0
tm.AddTag "PUBLISHER", "Script Label", 1
tm.DeleteTagByName "ALBUM", 1
tm.AddCoverArtFromFile cover, "front", "From VBScript", 3, 1
Dim fmt : tm.GetAudioFormat song, fmt
Check fmt = 4, "audio format: " & fmt
Dim seconds : tm.GetAudioAttribute 0, seconds
Check VarType(seconds) = vbDouble, "audio attribute is a double"
tm.SaveToFile song, 1

Dim again : Set again = CreateObject("Vantrel.TagManager")
again.LoadFromFile song, 1
Dim bpm : again.GetTagByName "BPM", bpm, 1
Check bpm = "120", "bpm read back: " & bpm
Set again = Nothing
Set tm = Nothing

If failures > 0 Then WScript.Quit 1
WScript.Echo "vbscript: ok"
