import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.InodeAttributes;
import com.tyrn.fs.jni.JNIBlockLocation;
import com.tyrn.fs.jni.JNIFileStatus;
import org.junit.jupiter.api.Test;

/** Status, attribute changes, block locations, and opening and creating files. */
class FileStatusTest extends FsFixture {
  static JNIFileStatus stat(String path) {
    return fs.getattr(client, path, false, null, new ErrorValue(), null);
  }

  @Test
  void statusDescribesFilesDirectoriesAndLinks() {
    String d = dir("status");
    file(d + "/f", new byte[1000]);
    JNIFileStatus f = stat(d + "/f");
    assertTrue(f.isFile);
    assertFalse(f.isDir);
    assertEquals(1000, f.length);
    assertEquals(0644, f.mode & 0777);
    assertEquals("FTRegular", f.typeName);
    assertEquals(d + "/f", f.path);
    JNIFileStatus dirStatus = stat(d);
    assertTrue(dirStatus.isDir);
    assertEquals(dirStatus.cid + "." + dirStatus.cinum + "." + dirStatus.uniq,
        f.parentCid + "." + f.parentCinum + "." + f.parentUniq);

    ErrorValue ev = new ErrorValue();
    fs.createSymlink(client, d + "/f", d + "/link", false, MODE_BIT, 0755, 0, ev, null);
    assertEquals(0, ev.error);
    JNIFileStatus link = stat(d + "/link");
    assertEquals("FTSymLink", link.typeName);
    assertEquals(d + "/f", link.symlink);

    JNIFileStatus prefixed = fs.getattr(client, d + "/f", true, "auth:1", new ErrorValue(), null);
    assertEquals("/tyrn/" + TyrnLib.CLUSTER + "/" + d + "/f", prefixed.path);
    assertEquals("auth:1", prefixed.authority);

    ev = new ErrorValue();
    assertNull(fs.getattr(client, d + "/missing", false, null, ev, null));
    assertEquals(ENOENT, ev.error);
    ev = new ErrorValue();
    assertNull(fs.getattr(client, "", false, null, ev, null));
    assertEquals(EINVAL, ev.error);
    ev = new ErrorValue();
    assertNull(fs.getattr(0, d, false, null, ev, null));
    assertEquals(EINVAL, ev.error);
  }

  @Test
  void attributesChangeByPathAndByFid() {
    String d = dir("setattr");
    file(d + "/f", new byte[10]);
    ErrorValue ev = new ErrorValue();
    int set = fs.setattr(client, d + "/f", MODE_BIT, null, null, 0, 0, 0600, (short) 0, true, null,
        0, false, false, ev, null);
    assertEquals(0, set);
    assertEquals(0600, stat(d + "/f").mode & 0777);

    JNIFileStatus f = stat(d + "/f");
    String fid = f.cid + "." + f.cinum + "." + f.uniq;
    assertEquals(0,
        fs.setattr(client, fid, MODE_BIT | 0x400, null, null, 0, 0, 0640, (short) 0, true, null, 0,
            false, false, new ErrorValue(), null));
    assertEquals(0640, stat(d + "/f").mode & 0777);

    ev = new ErrorValue();
    assertEquals(EINVAL,
        fs.setattr(client, "abc", MODE_BIT | 0x400, null, null, 0, 0, 0640, (short) 0, true, null,
            0, false, false, ev, null));
    assertEquals(EINVAL, ev.error);
    // Compressor names match exactly.
    int compressorBit = 0x200;
    assertEquals(0,
        fs.setattr(client, d + "/f", compressorBit, null, null, 0, 0, -1, (short) 0, true, "lz4", 0,
            false, false, new ErrorValue(), null));
    assertEquals("lz4", stat(d + "/f").compressionName);
    for (String bad : new String[] {"ZLIB", "snappy"}) {
      assertEquals(-1,
          fs.setattr(client, d + "/f", compressorBit, null, null, 0, 0, -1, (short) 0, true, bad, 0,
              false, false, new ErrorValue(), null),
          bad);
    }
  }

  @Test
  void anOpenHandleRefreshesItsAttributesObject() {
    String d = dir("getattrs");
    file(d + "/f", new byte[300]);
    ErrorValue ev = new ErrorValue();
    InodeAttributes a = fs.open(client, d + "/f", 0, ev, null);
    assertNotNull(a, "open error " + ev.error);
    InodeAttributes b = new InodeAttributes();
    assertEquals(300, fs.getAttrs(client, a.filePtr, b));
    assertEquals(a.filePtr, b.filePtr);
    assertEquals(a.cid + "." + a.cinum + "." + a.uniq, b.cid + "." + b.cinum + "." + b.uniq);
    assertEquals(-1, fs.getAttrs(client, 0, b));
    assertEquals(-1, fs.getAttrs(client, a.filePtr, null));
    assertEquals(0, FilesProbe.close(client, a.filePtr));
  }

  @Test
  void blockLocationsCoverTheRangeOnItsServers() {
    String d = dir("blocks");
    file(d + "/small", new byte[1000]);
    ErrorValue ev = new ErrorValue();
    JNIBlockLocation[] b = fs.getBlockInfo(client, d + "/small", 0, 1000, false, true, ev);
    assertNotNull(b);
    assertEquals(1, b.length);
    assertEquals(0, b[0].offset);
    assertEquals(1000, b[0].length);
    assertTrue(b[0].hosts.length > 0);
    assertEquals(b[0].hosts[0], b[0].names[0].substring(0, b[0].names[0].lastIndexOf(':')));
    assertTrue(b[0].master.contains(":"));

    file(d + "/big", new byte[3 << 20]);
    b = fs.getBlockInfo(client, d + "/big", 0, 3 << 20, true, false, new ErrorValue());
    assertNotNull(b);
    long covered = 0;
    for (JNIBlockLocation l : b) {
      assertEquals(covered, l.offset);
      covered += l.length;
    }
    assertEquals(3 << 20, covered);
    assertEquals(65536, b[0].length, "the primary fid's bytes are a block of their own");

    // Nothing to locate at or past the end, and no error.
    ev = new ErrorValue();
    assertNull(fs.getBlockInfo(client, d + "/small", 1000, 10, false, false, ev));
    assertEquals(0, ev.error);
    // A file that cannot be opened says why.
    ev = new ErrorValue();
    assertNull(fs.getBlockInfo(client, d + "/missing", 0, 10, false, false, ev));
    assertEquals(ENOENT, ev.error);
  }

  @Test
  void openRefusesWhatIsNoRegularFile() {
    String d = dir("open");
    ErrorValue ev = new ErrorValue();
    assertNull(fs.open(client, d, 0, ev, null));
    assertEquals(EINVAL, ev.error);
    ev = new ErrorValue();
    assertNull(fs.open(client, d + "/missing", 0, ev, null));
    assertEquals(ENOENT, ev.error);

    String root = FilesProbe.rootFid(client);
    file(d + "/f", new byte[5]);
    ev = new ErrorValue();
    InodeAttributes a = fs.openFid(client, root, d.substring(1) + "/f", null, ev, null);
    assertNotNull(a, "openFid error " + ev.error);
    assertEquals(5, a.filesize);
    InodeAttributes again = fs.openFidWithParams(client, a.cid + "." + a.cinum + "." + a.uniq, null,
        a.chunksize, a.filesize, new ErrorValue(), null);
    assertNotNull(again);
    assertEquals(0, FilesProbe.close(client, again.filePtr));
    assertEquals(0, FilesProbe.close(client, a.filePtr));

    String[][] refused = {{root, ""}, {"", "f"}};
    for (String[] r : refused) {
      ev = new ErrorValue();
      assertNull(fs.openFid(client, r[0], r[1], null, ev, null));
      assertEquals(EINVAL, ev.error);
    }
    ev = new ErrorValue();
    assertNull(fs.openFidWithParams(client, "1.2", null, 0, 0, ev, null));
    assertEquals(EINVAL, ev.error);
  }

  @Test
  void createOfAnExistingFileTruncatesAppendsOrRefuses() {
    String d = dir("create");
    file(d + "/f", new byte[100]);
    ErrorValue ev = new ErrorValue();
    long h = fs.create(
        client, d + "/f", MODE_BIT, 0644, true, true, false, (short) 1, 0, false, ev, null);
    assertNotEquals(0, h, "append keeps the file open");
    assertEquals(EEXIST, ev.error);
    assertEquals(0, FilesProbe.close(client, h));
    assertEquals(100, stat(d + "/f").length);

    ev = new ErrorValue();
    h = fs.create(
        client, d + "/f", MODE_BIT, 0644, true, false, true, (short) 1, 0, false, ev, null);
    assertNotEquals(0, h);
    assertEquals(EEXIST, ev.error);
    assertEquals(0, FilesProbe.close(client, h));
    assertEquals(0, stat(d + "/f").length, "overwrite truncates");

    ev = new ErrorValue();
    assertEquals(
        0, fs.create(client, d, MODE_BIT, 0644, true, true, true, (short) 1, 0, false, ev, null));
    assertEquals(EEXIST, ev.error, "a directory is never opened");

    ev = new ErrorValue();
    assertEquals(0,
        fs.create(client, d + "/a/b/f", MODE_BIT, 0644, true, false, false, (short) 1, 0, false, ev,
            null));
    assertEquals(ENOENT, ev.error);
    ev = new ErrorValue();
    h = fs.create(
        client, d + "/a/b/f", MODE_BIT, 0644, true, false, false, (short) 1, 0, true, ev, null);
    assertNotEquals(0, h, "the missing parents are made");
    assertEquals(0, ev.error);
    assertEquals(0, FilesProbe.close(client, h));

    ev = new ErrorValue();
    assertEquals(0,
        fs.create(
            client, "noslash", MODE_BIT, 0644, true, false, false, (short) 1, 0, false, ev, null));
    assertEquals(EINVAL, ev.error);
  }

  @Test
  void createFidMakesTheDirectoriesOfItsName() {
    String d = dir("createfid");
    ErrorValue ev = new ErrorValue();
    String dirFid = fs.mkdirsFid(
        client, FilesProbe.rootFid(client), d.substring(1), MODE_BIT, 0755, true, 0, ev, null);
    assertNotNull(dirFid, "error " + ev.error);
    long h = fs.createFid(client, dirFid, "x/y/f", MODE_BIT, 0644, 0, ev, null);
    assertNotEquals(0, h, "error " + ev.error);
    assertEquals(0, FilesProbe.close(client, h));
    assertTrue(stat(d + "/x/y/f").isFile);

    ev = new ErrorValue();
    assertEquals(0, fs.createFid(client, dirFid, "x/y/f", MODE_BIT, 0644, 0, ev, null));
    assertEquals(EEXIST, ev.error, "an existing file is never opened");
    ev = new ErrorValue();
    assertEquals(0, fs.createFid(client, dirFid, "z/", MODE_BIT, 0755, 0, ev, null));
    assertEquals(0, ev.error);
    assertTrue(stat(d + "/z").isDir);

    // A file where a directory should be is in the way.
    int enotdir = 20;
    ev = new ErrorValue();
    assertEquals(0, fs.createFid(client, dirFid, "x/y/f/g", MODE_BIT, 0644, 0, ev, null));
    assertEquals(enotdir, ev.error);
    ev = new ErrorValue();
    assertNull(fs.mkdirsFid(client, dirFid, "x/y/f/g", MODE_BIT, 0755, true, 0, ev, null));
    assertEquals(enotdir, ev.error);
  }
}
