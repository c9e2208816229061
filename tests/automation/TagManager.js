// Ferrolux from JScript: TagManager.js <song.mp3>. JScript passes nothing by
// reference, so only the methods without outputs are called.
var song = WScript.Arguments(0);
var tm = new ActiveXObject("Vantrel.TagManager");
tm.LoadFromFile(song, 1);
tm.SetTag("TITLE", "JScript Title", 1);
tm.SetTag("TRACKNUMBER", 7, 1);
tm.AddTag("PUBLISHER", "JS Label", 1);
tm.DeleteTagByName("ARTIST", 1);
tm.SaveToFile(song, 1);
tm = null;
WScript.Echo("jscript: ok");
