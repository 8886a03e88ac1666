#include <QtTest>
class tst_UpdateToolFake : public QObject { Q_OBJECT };
QTEST_MAIN(tst_UpdateToolFake)
#include "tst_updatetoolfake.moc"
