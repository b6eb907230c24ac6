import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.InodeAttributes;

/** One native per operation of the file-system natives' shared layer. */
final class JniLayerProbe {
  private JniLayerProbe() {}

  static native int cacheClasses();

  static native void dropClasses();

  /** How many of the five classes and the ByteBuffer methods are held. */
  static native int heldClasses();

  static native int markSecure(String cluster);

  static native long openClient(String cluster, long[] ips, FenClientInitParams params);

  static native void closeClient(long client);

  static native int setThreadUser(long client, Object userInfo);

  /** "uid gid..." of the thread's acting user, or null. */
  static native String actingUser();

  static native void fillError(int error, Object errorValue, String trail, int[] fid);

  static native InodeAttributes rootAttributes(long client);

  static native String rootFid(long client);

  static native String symlinkTarget(long client, String name, String target);

  static native String unknownSymlinkTarget(long client);

  static native InodeAttributes nullInodeAttributes();

  static native String readInitParams(Object params);

  static native int uidOf(String user);

  static native int gidOf(String group);

  static native String userNameOf(int uid);

  static native String groupNameOf(int gid);

  static native boolean namedClassesFound();

  static native String typeNames(int type, int subType);
}
