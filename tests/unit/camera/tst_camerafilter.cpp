// The camera list's rules (filter, order, signals, the backend's start)
// against lists of identity texts handed in through the list's source, so
// they run without the camera sandbox; tst_cameralist runs the same rules
// against Qt's backend and simulated cameras.
#include "CameraListSignals.h"
#include "SvMediaDevices.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// The filter matches this spelling exactly: the table in filterRules_data expects "sorvanevistrel"
// to list nothing.
const QString product = QStringLiteral("SorvaneVistrel");
const QString normal = QStringLiteral("usb#vid_7e51&pid_b000#/dev/video0");
// A different vid and pid from the normal camera, yet the same product name, so one filter lists
// both forms.
const QString download = QStringLiteral("usb#vid_1bcf&pid_0b12#/dev/video1");
const QString otherMake = QStringLiteral("usb#vid_046d&pid_0825#/dev/video2");
// Shares vid 7e51 with the normal camera and differs in the pid alone, so a filter that looked at
// the vid only would wrongly list it.
const QString otherModel = QStringLiteral("usb#vid_7e51&pid_b001#/dev/video3");
} // namespace

// Stands in for Qt's backend: the attached cameras as identity texts, how
// often and how deeply it was asked, and optionally a change reported from
// inside the first request, as a backend may do while it is being created.
struct FakeCameras
{
    // Read at the moment of a request, so a test may change it after the source has been handed
    // over; the list notices at its next rebuild.
    QStringList attached;
    int calls = 0;
    int depth = 0;
    int maxDepth = 0;
    bool reportWhileCreated = false;

    // The returned function holds a pointer to this object, so the object must stay at its address
    // for as long as the list uses the source.
    SvMediaDevices::VideoInputSource source(SvMediaDevices *devices)
    {
        return [this, devices] {
            ++calls;
            // Depth goes up before the maximum is taken: a plain request records 1, and a request
            // made from inside another records 2.
            maxDepth = qMax(maxDepth, ++depth);
            // Limited to the first request, so that a list which did re-enter would show up as
            // depth 2 instead of recursing without end.
            if (reportWhileCreated && calls == 1)
                devices->updateVideoInputs();
            QList<SvMediaDevices::VideoInput> inputs;
            for (const QString &id : std::as_const(attached))
                inputs.append({SvCameraDevice(), id});
            --depth;
            return inputs;
        };
    }
};

class TestCameraFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();
    void filterRules_data();
    void filterRules();
    void sameFilterTwiceSignalsOnce();
    void listFollowsChanges();
    void deferredBackendStartsOnRequest();
    void changeDuringCreationDoesNotReenter_data();
    void changeDuringCreationDoesNotReenter();

private:
    SvMediaDevices *devices = nullptr;
    FakeCameras fake;
};

// Runs before each test function and each data row. The list object is shared by them, so its
// filter is emptied first, while the old source is still in place; the counters are reset after
// that and start from 0.
void TestCameraFilter::init()
{
    devices = SvMediaDevices::instance();
    devices->setFilterProductName(QString());
    // Assigning over the member keeps its address, so a source made earlier still points at a live
    // object.
    fake = FakeCameras();
    devices->setVideoInputSource(fake.source(devices));
}

// The source points into this test object's fake member, so it is taken out of the shared list
// before the test object goes away.
void TestCameraFilter::cleanupTestCase()
{
    devices->setVideoInputSource({});
}

void TestCameraFilter::filterRules_data()
{
    QTest::addColumn<QStringList>("attached");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("empty filter lists nothing") << QStringList{normal, download} << "" << QStringList{};
    QTest::newRow("normal camera") << QStringList{normal} << product << QStringList{normal};
    QTest::newRow("download mode listed") << QStringList{download} << product << QStringList{download};
    // The backend names video1 before video0, and the result keeps that order instead of going by
    // node number; the other make between them drops out.
    QTest::newRow("two in backend order") << QStringList{download, otherMake, normal} << product
                                          << QStringList{download, normal};
    QTest::newRow("other makes and models never") << QStringList{otherMake, otherModel, normal} << product
                                                  << QStringList{normal};
    QTest::newRow("filter in other case") << QStringList{normal} << "sorvanevistrel" << QStringList{};
    QTest::newRow("unknown product") << QStringList{normal} << "OtherCam" << QStringList{};
    QTest::newRow("no camera") << QStringList{} << product << QStringList{};
    // Without a vid and pid in the text there is no product to compare, so a bare node never
    // passes a product filter.
    QTest::newRow("bare device node") << QStringList{"/dev/video0"} << product << QStringList{};
}

void TestCameraFilter::filterRules()
{
    QFETCH(QStringList, attached);
    QFETCH(QString, filter);
    fake.attached = attached;
    QSignalSpy changed(devices, &SvMediaDevices::filteredVideoInputsChanged);
    devices->setFilterProductName(filter);
    // An empty filter is the initial one: a reported change rebuilds all the same.
    devices->updateVideoInputs();
    // With a real filter there are two signals, one from the changed filter and one from the
    // reported change. Setting the empty filter again changes nothing, which leaves the reported
    // change alone. An unknown product also gives 2, although the list stays empty.
    QCOMPARE(changed.count(), filter.isEmpty() ? 1 : 2);
    QTEST(devices->filteredDeviceIds(), "listed");
    // The ids and the cameras are two views of one list and must stay the same length.
    QCOMPARE(devices->filteredVideoInputs().size(), devices->filteredDeviceIds().size());
}

void TestCameraFilter::sameFilterTwiceSignalsOnce()
{
    fake.attached = {normal};
    CameraListSignals recorded(devices);
    devices->setFilterProductName(product);
    devices->setFilterProductName(product);
    // The filter's own signal comes before the list's, and the list is already rebuilt when its
    // signal arrives: the recorder reads the size inside the handler and gets 1.
    QCOMPARE(recorded.order, QStringList({"filter", "list:1"}));
    QCOMPARE(fake.calls, 1);
    QCOMPARE(devices->property("filterProductName").toString(), product);
}

void TestCameraFilter::listFollowsChanges()
{
    fake.attached = {normal};
    devices->setFilterProductName(product);
    // Created after the filter is set, so the rebuild that the filter caused is not in the counts
    // below.
    QSignalSpy changed(devices, &SvMediaDevices::filteredVideoInputsChanged);

    fake.attached = {};   // unplugged
    devices->updateVideoInputs();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(devices->filteredDeviceIds(), QStringList());

    fake.attached = {normal};   // plugged in again
    devices->updateVideoInputs();
    QCOMPARE(devices->filteredDeviceIds(), QStringList{normal});

    fake.attached = {normal, otherMake};   // another make: the same list, still signalled
    devices->updateVideoInputs();
    // One signal for each reported change: unplugged, plugged in again, other make added. The last
    // one left the list as it was and still counted.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(devices->filteredDeviceIds(), QStringList{normal});
}

void TestCameraFilter::deferredBackendStartsOnRequest()
{
    fake.attached = {normal};
    // Has to come before the filter is set, since setting a filter otherwise asks the source at
    // once.
    devices->deferBackendStart();
    CameraListSignals recorded(devices);
    devices->setFilterProductName(product);
    devices->updateVideoInputs();   // reported by someone else's backend: still held back
    QCOMPARE(fake.calls, 0);
    QVERIFY(!devices->isBackendStarted());

    devices->startBackend();
    // The second start must do nothing: the source is still asked once and no further signal is
    // recorded.
    devices->startBackend();
    QCOMPARE(fake.calls, 1);
    QVERIFY(devices->isBackendStarted());
    // Setting the filter gives "filter" and an empty list, the held-back change gives a second
    // empty list, and the first start gives the real list with one camera.
    QCOMPARE(recorded.order, QStringList({"filter", "list:0", "list:0", "list:1"}));
    QCOMPARE(devices->filteredDeviceIds(), QStringList{normal});

    // Started, it follows changes as without the hold.
    fake.attached = {};
    devices->updateVideoInputs();
    QCOMPARE(devices->filteredDeviceIds(), QStringList());
}

void TestCameraFilter::changeDuringCreationDoesNotReenter_data()
{
    QTest::addColumn<bool>("deferred");
    QTest::newRow("first rebuild creates it") << false;
    QTest::newRow("start-up starts it") << true;
}

// A backend may report a change while the first request to it is still running. The list must not
// answer that with a second request from inside the first, whether the filter or the explicit
// start made it.
void TestCameraFilter::changeDuringCreationDoesNotReenter()
{
    QFETCH(bool, deferred);
    fake.attached = {normal};
    fake.reportWhileCreated = true;
    if (deferred)
        devices->deferBackendStart();
    QSignalSpy changed(devices, &SvMediaDevices::filteredVideoInputsChanged);
    devices->setFilterProductName(product);
    if (deferred)
        devices->startBackend();
    QCOMPARE(fake.maxDepth, 1);
    QCOMPARE(fake.calls, 1);
    QCOMPARE(devices->filteredDeviceIds(), QStringList{normal});
    // Without the hold, setting the filter rebuilds once. With it, the filter first signals an
    // empty list and the start then signals the real one, so 2. The change reported from inside
    // the request adds no signal in either case.
    QCOMPARE(changed.count(), deferred ? 2 : 1);
}

QTEST_GUILESS_MAIN(TestCameraFilter)
#include "tst_camerafilter.moc"
