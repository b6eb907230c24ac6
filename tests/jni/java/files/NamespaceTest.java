import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.JNIFileStatus;
import org.junit.jupiter.api.Test;

/** Making, removing, renaming and linking names, by path and by fid. */
class NamespaceTest extends FsFixture {
  static JNIFileStatus stat(String path) {
    return fs.getattr(client, path, false, null, new ErrorValue(), null);
  }

  static int mkdirs(String path, ErrorValue ev, boolean needFid) {
    return fs.mkdirs(client, path, MODE_BIT, 0755, true, 0, ev, needFid, true, null);
  }

  @Test
  void mkdirsMakesTheNameBeforeTrailingSlashesAndReportsItsFid() {
    String d = dir("mkdirs");
    ErrorValue ev = new ErrorValue();
    assertEquals(0, mkdirs(d + "/a/b//", ev, true));
    JNIFileStatus b = stat(d + "/a/b");
    assertTrue(b.isDir);
    assertEquals(b.cid + "." + b.cinum + "." + b.uniq, ev.fid);
    ev = new ErrorValue();
    assertEquals(0, mkdirs(d + "/c", ev, false));
    assertNull(ev.fid);

    ev = new ErrorValue();
    assertEquals(EINVAL, mkdirs("noslash", ev, false));
    assertEquals(EINVAL, ev.error);
    // A path past the walk's limit is refused whole, not cut.
    int enametoolong = 36;
    ev = new ErrorValue();
    assertEquals(enametoolong,
        mkdirs(d + "/"
                + "x".repeat(5000),
            ev, false));
    assertEquals(enametoolong, ev.error);
  }

  @Test
  void mkdirsFidMakesEachComponentAndGivesTheLastFid() {
    String d = dir("mkdirsfid");
    String root = FilesProbe.rootFid(client);
    ErrorValue ev = new ErrorValue();
    assertEquals(0, mkdirs(d + "/a", ev, false));
    String c =
        fs.mkdirsFid(client, root, d.substring(1) + "/a/b/c", MODE_BIT, 0755, true, 0, ev, null);
    JNIFileStatus cs = stat(d + "/a/b/c");
    assertEquals(cs.cid + "." + cs.cinum + "." + cs.uniq, c);
    String a =
        fs.mkdirsFid(client, root, d.substring(1) + "/a/", MODE_BIT, 0755, true, 0, ev, null);
    JNIFileStatus as = stat(d + "/a");
    assertEquals(as.cid + "." + as.cinum + "." + as.uniq, a);
    assertEquals(0, ev.error);

    String[][] refused = {{"12.34", "x"}, {"", "x"}, {root, ""}, {null, "x"}, {root, null}};
    for (String[] r : refused) {
      ev = new ErrorValue();
      assertNull(fs.mkdirsFid(client, r[0], r[1], MODE_BIT, 0755, true, 0, ev, null));
      assertEquals(EINVAL, ev.error, r[0] + " " + r[1]);
    }
  }

  @Test
  void removeTakesFilesAndDirectoriesAsAsked() {
    String d = dir("remove");
    file(d + "/dir/f", new byte[1]);
    ErrorValue ev = new ErrorValue();
    int enotempty = 39;
    assertEquals(enotempty, fs.remove(client, d + "/dir", false, false, ev, null));
    assertEquals(enotempty, ev.error);
    assertEquals(0, fs.remove(client, d + "/dir/f", false, false, new ErrorValue(), null));
    assertEquals(0, fs.remove(client, d + "/dir", false, false, new ErrorValue(), null));

    for (boolean batched : new boolean[] {false, true}) {
      file(d + "/t/u/f", new byte[1]);
      assertEquals(0, fs.remove(client, d + "/t", true, batched, new ErrorValue(), null));
      ev = new ErrorValue();
      assertNull(fs.getattr(client, d + "/t", false, null, ev, null));
      assertEquals(ENOENT, ev.error);
    }
    ev = new ErrorValue();
    assertEquals(ENOENT, fs.remove(client, d + "/gone", false, false, ev, null));
    for (String noName : new String[] {"noslash", d + "/"}) {
      ev = new ErrorValue();
      assertEquals(EINVAL, fs.remove(client, noName, true, false, ev, null), noName);
      assertEquals(EINVAL, ev.error);
    }
    assertTrue(stat(d).isDir);
  }

  @Test
  void removeFidEmptiesOrRemovesUnderAParentFid() {
    String d = dir("removefid");
    file(d + "/a/f", new byte[1]);
    file(d + "/b/g", new byte[1]);
    JNIFileStatus ds = stat(d);
    String fid = ds.cid + "." + ds.cinum + "." + ds.uniq;
    assertEquals(0, fs.removeFid(client, fid, "a", new ErrorValue(), null));
    JNIFileStatus[] left =
        fs.readdirplus(client, d, false, false, false, null, new ErrorValue(), null);
    assertEquals(1, left.length);
    assertEquals(d + "/b", left[0].path);
    assertEquals(0, fs.removeFid(client, fid, null, new ErrorValue(), null));
    assertTrue(stat(d).isDir, "without a name the directory stays");
    assertEquals(
        0, fs.readdirplus(client, d, false, false, false, null, new ErrorValue(), null).length);

    String[][] refused = {{null, "a"}, {"", "a"}, {fid, ""}, {"1.2", "a"}};
    for (String[] r : refused) {
      ErrorValue ev = new ErrorValue();
      assertEquals(EINVAL, fs.removeFid(client, r[0], r[1], ev, null), r[0] + " " + r[1]);
      assertEquals(EINVAL, ev.error);
    }
  }

  @Test
  void renameMovesIntoADirectoryOrOverAFile() {
    String d = dir("rename");
    file(d + "/f", new byte[3]);
    assertEquals(0, mkdirs(d + "/into", new ErrorValue(), false));
    assertEquals(0, fs.rename(client, d + "/f", d + "/into", new ErrorValue(), null));
    assertEquals(3, stat(d + "/into/f").length);

    file(d + "/g", new byte[7]);
    assertEquals(0, fs.rename(client, d + "/g", d + "/into/f", new ErrorValue(), null));
    assertEquals(7, stat(d + "/into/f").length);
    assertNull(fs.getattr(client, d + "/g", false, null, new ErrorValue(), null));

    ErrorValue ev = new ErrorValue();
    assertEquals(ENOENT, fs.rename(client, d + "/none", d + "/x", ev, null));
    assertEquals(ENOENT, ev.error);
    ev = new ErrorValue();
    assertEquals(EINVAL, fs.rename(client, d + "/into/f", "", ev, null));
    assertEquals(EINVAL, ev.error);
  }

  @Test
  void linksAreMadeReadAndRefused() {
    String d = dir("links");
    ErrorValue ev = new ErrorValue();
    fs.createSymlink(client, "/some/target", d + "/p/q/link", true, MODE_BIT, 0755, 0, ev, null);
    assertEquals(0, ev.error, "the missing parents are made");
    assertEquals("/some/target", fs.readlink(client, d + "/p/q/link", new ErrorValue()));
    ev = new ErrorValue();
    fs.createSymlink(client, "/t", d + "/r/s/link", false, MODE_BIT, 0755, 0, ev, null);
    assertEquals(ENOENT, ev.error);
    ev = new ErrorValue();
    assertNull(fs.readlink(client, d + "/missing", ev));
    assertEquals(ENOENT, ev.error);

    file(d + "/f", new byte[4]);
    assertEquals(0, mkdirs(d + "/dir", new ErrorValue(), false));
    String[][] cases = {
        {d + "/f", d + "/second", "0"},
        {d + "/f", d + "/dir", "0"},
        {d + "/f", d + "/second", String.valueOf(EEXIST)},
        {d + "/dir", d + "/third", "21"},
        {d + "/f", d + "/f/x", "20"},
    };
    for (String[] c : cases) {
      ev = new ErrorValue();
      fs.createHardlink(client, c[0], c[1], ev, null);
      assertEquals(Integer.parseInt(c[2]), ev.error, c[0] + " -> " + c[1]);
    }
    assertEquals(3, stat(d + "/f").nlink);
    assertEquals(4, stat(d + "/dir/f").length, "a link into a directory keeps the source's name");
  }

  @Test
  void aWalkIntoAnotherClusterLeavesTheRestOfTheOperationsPath() {
    String d = dir("away");
    ErrorValue ev = new ErrorValue();
    fs.createSymlink(client, "/tyrn/elsewhere/x", d + "/link", false, MODE_BIT, 0755, 0, ev, null);
    assertEquals(0, ev.error);
    int otherCluster = 136;
    String rest = "/tyrn/elsewhere/x/a/new";
    ev = new ErrorValue();
    assertEquals(otherCluster, mkdirs(d + "/link/a/new", ev, false));
    assertEquals(rest, ev.trailpath);
    ev = new ErrorValue();
    assertEquals(0, fs.create(client, d + "/link/a/new", MODE_BIT, 0644, true, false, false,
                        (short) 1, 0, false, ev, null));
    assertEquals(otherCluster, ev.error);
    assertEquals(rest, ev.trailpath);
    ev = new ErrorValue();
    assertEquals(otherCluster, fs.remove(client, d + "/link/a/new", false, false, ev, null));
    assertEquals(rest, ev.trailpath);
    ev = new ErrorValue();
    assertNull(fs.getattr(client, d + "/link/a/new", false, null, ev, null));
    assertEquals(rest, ev.trailpath);
  }

  @Test
  void aFidGivesThePathOfItsObject() {
    String d = dir("pathfromfid");
    assertEquals(0, mkdirs(d + "/sub", new ErrorValue(), false));
    JNIFileStatus s = stat(d + "/sub");
    String path = fs.getPathFromFid(client, null, s.cid, s.cinum, s.uniq, null);
    assertNotNull(path);
    assertTrue(path.endsWith(d + "/sub"), path);
    ErrorValue ev = new ErrorValue();
    fs.createSymlink(client, "/x", d + "/link", false, MODE_BIT, 0755, 0, ev, null);
    JNIFileStatus l = stat(d + "/link");
    assertNull(fs.getPathFromFid(client, null, l.cid, l.cinum, l.uniq, null), "links have none");
  }

  @Test
  void tierStatusLeavesTheErrorObjectAlone() {
    String d = dir("tier");
    file(d + "/f", new byte[10]);
    ErrorValue ev = new ErrorValue();
    int status = fs.tierOp(client, 2, d + "/f", false, ev, null);
    assertTrue(status >= 0 && status <= 5, String.valueOf(status));
    assertEquals(0, ev.error);
    ev = new ErrorValue();
    assertEquals(0, fs.tierOp(client, 2, "", false, ev, null));
    assertEquals(EINVAL, ev.error);
  }
}
