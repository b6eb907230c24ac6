import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.JNIFileStatus;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import org.junit.jupiter.api.Test;

/** Directory listings as status objects. */
class ListingTest extends FsFixture {
  static JNIFileStatus[] list(String path) {
    ErrorValue ev = new ErrorValue();
    JNIFileStatus[] l = fs.readdirplus(client, path, false, false, false, null, ev, null);
    assertNotNull(l, "readdirplus " + path + " error " + ev.error);
    return l;
  }

  static Map<String, JNIFileStatus> byPath(JNIFileStatus[] l) {
    Map<String, JNIFileStatus> m = new HashMap<>();
    for (JNIFileStatus s : l) m.put(s.path, s);
    return m;
  }

  @Test
  void entriesCarryTheirWholeNamesTypesAndLinkTargets() {
    String d = dir("listing");
    file(d + "/f", new byte[12]);
    ErrorValue ev = new ErrorValue();
    assertEquals(0, fs.mkdirs(client, d + "/sub", MODE_BIT, 0755, true, 0, ev, false, true, null));
    fs.createSymlink(client, "/elsewhere", d + "/link", false, MODE_BIT, 0755, 0, ev, null);
    for (String path : new String[] {d, d + "/"}) {
      Map<String, JNIFileStatus> m = byPath(list(path));
      assertEquals(Set.of(d + "/f", d + "/sub", d + "/link"), m.keySet(), path);
      assertEquals(12, m.get(d + "/f").length);
      assertTrue(m.get(d + "/sub").isDir);
      assertEquals("/elsewhere", m.get(d + "/link").symlink);
      assertNull(m.get(d + "/f").symlink);
    }
    JNIFileStatus ds = fs.getattr(client, d, false, null, new ErrorValue(), null);
    String fidName = "/.tyrn::fid::" + ds.cid + "." + ds.cinum + "." + ds.uniq;
    assertEquals(3, list(fidName).length, "a fid name lists without a walk");

    ev = new ErrorValue();
    assertNull(fs.readdirplus(client, d + "/missing", false, false, false, null, ev, null));
    assertEquals(ENOENT, ev.error);
  }

  @Test
  void namesPastTheWalksLimitAreGivenWhole() {
    // A directory path near the limit whose entries' full names pass it.
    StringBuilder deep = new StringBuilder(dir("longnames"));
    String component = "d".repeat(250);
    while (deep.length() + component.length() + 1 < 3800) deep.append('/').append(component);
    deep.append('/').append("e".repeat(4000 - deep.length() - 1));
    ErrorValue ev = new ErrorValue();
    assertEquals(
        0, fs.mkdirs(client, deep.toString(), MODE_BIT, 0755, true, 0, ev, false, true, null));
    String name = "n".repeat(254);
    assertEquals(0, FilesProbe.makeFiles(client, deep.toString(), name, 1));
    JNIFileStatus[] l = list(deep.toString());
    assertEquals(1, l.length);
    assertEquals(deep + "/" + name + "0", l[0].path);
    assertTrue(l[0].path.length() > 4096);
  }

  @Test
  void aListingOfFiftyThousandEntriesHoldsNoLocalReferencesPerEntry() {
    String d = dir("many");
    int n = 50_000;
    assertEquals(0, FilesProbe.makeFiles(client, d, "e", n));
    JNIFileStatus[] l = list(d);
    assertEquals(n, l.length);
    Set<String> seen = new HashSet<>();
    for (JNIFileStatus s : l) seen.add(s.path);
    assertEquals(n, seen.size());
    assertTrue(seen.contains(d + "/e49999"));
  }
}
