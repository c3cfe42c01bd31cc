"""DelmoraxZOL语言的python接口"""
import datetime
from typing import Any, Callable, Coroutine, Generator, Generic, List, TypeVar, Union, overload

from . import Const as Const
from . import async_util as async_util

_T_co = TypeVar("_T_co", covariant=True)

# A key of a decoded table, and a decoded value: what value() and DecodeStream give (dates as
# datetimes once converted).
_ZolKey = Union[None, int, float, str, bytes, datetime.datetime]
_ZolValue = Union[None, int, float, str, bytes, datetime.datetime, List["_ZolValue"], dict[_ZolKey, "_ZolValue"]]

def DatetimeToDouble(arg0: datetime.datetime, /, tz: int = 8) -> float:
    """转换python的datetime类型到ZOL的时间类型，时间精度到毫秒。"""

def DoubleToDatetime(arg0: float, /) -> datetime.datetime:
    """转换ZOL的时间类型到python的datetime类型，时间精度到毫秒。"""

def DataFrameDiff(arg0: object, arg1: object, /) -> Any:
    """比较DataFrame，需要先安装pandas。"""

def DataFrameToVqArray(arg0: object, /) -> Any: ...
def ParseTime(arg0: object, /) -> datetime.datetime: ...
def EncodeStream(arg0: object, /) -> bytes:
    """把python的变量转换成ZOL的流格式，方便存储。"""

def DecodeStream(arg0: bytes, /, parse_date: object = False) -> _ZolValue:
    """把ZOL的流转换成python的变量。"""

def DecodeStreamV2(arg0: bytes, /) -> _ZolValue:
    """把ZOL的流转换成python的变量。V2"""

def register_proc(arg0: str, arg1: Callable[..., Any], /) -> None:
    """注册echo、rdo类似的方法，方便调用。*注意：方法名是大小写相关的*。

    The name "echo" registers the function that receives the server's echo texts; any other
    name registers a procedure that the server's requests call with their parameters. Shared
    by every Client; a later registration of a name replaces the earlier one."""

def crc32(arg0: str, arg1: bytes, /) -> int:
    """计算CRC32"""

def start_network_threads(arg0: int, /) -> None:
    """启动网络处理线程"""

class Client:
    @overload
    def __init__(self, user: str, password: str, host: str, port: int) -> None:
        """构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。"""
    @overload
    def __init__(self, user: str, password: str, host: str, port: int, proxy_host: str, proxy_port: int) -> None:
        """构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。"""
    @overload
    def __init__(self, user: str, password: str, host: str, port: int, proxy_host: str, proxy_port: int,
                 proxy_user: str, proxy_password: str) -> None:
        """构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。"""
    @overload
    def __init__(self, url: str, user: str, password: str, proxy_host: str, proxy_port: int, proxy_user: str,
                 proxy_password: str) -> None:
        """构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。"""
    @overload
    def __init__(self, ini: str) -> None:
        """构造函数。端口（port、proxy_port、网关URL或INI文件中的端口）须在0到65535之间，否则引发ValueError。"""
    def exec(self, code: str, *, service: str = "", timeout: int = 0, bgrun: int = 0, stock: str = "",
             cycle: str = "", time: object = None, rate: object = None, rateday: object = None, nday: int = 0,
             precision: object = None, reportmode: object = None, emptymode: object = None,
             viewpoint: object = None, resultname: str = "") -> VqResultValue:
        """执行任意代码，返回结果。"""
    def call(self, func: str, /, *args: Any, **kwargs: Any) -> VqResultValue:
        """调用函数并返回结果。"""
    def query(self, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0,
              rateday: object = None, precision: object = None, viewpoint: object = None, service: str = "",
              timeout: int = 0, fields: object = None) -> VqResultValue:
        """查询数据。"""
    def async_call(self, func: str, /, *args: Any, **kwargs: Any) -> Awaitable[VqResultValue]:
        """异步调用函数并返回结果。"""
    def async_query(self, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0,
                    rateday: object = None, precision: object = None, viewpoint: object = None, service: str = "",
                    timeout: int = 0, fields: object = None) -> Awaitable[VqResultValue]:
        """异步查询数据。"""
    def admin(self, arg0: str, /) -> str:
        """执行admin命令"""
    def async_exec(self, code: str, *, service: str = "", timeout: int = 0, bgrun: int = 0, stock: str = "",
                   cycle: str = "", time: object = None, rate: object = None, rateday: object = None, nday: int = 0,
                   precision: object = None, reportmode: object = None, emptymode: object = None,
                   viewpoint: object = None, resultname: str = "") -> Awaitable[VqResultValue]:
        """异步执行任意代码，返回结果。"""
    def async_admin(self, arg0: str, /) -> Awaitable[str]:
        """异步执行admin命令"""
    def async_login(self) -> Awaitable[int]:
        """异步登录，等待的结果为1表示登录成功，失败为0，原因由last_error()给出；放弃等待（取消、wait_for超时、close或丢弃）会关闭正在建立的连接

        HTTP网关客户端在调用async_login时就在当前线程完成登录（最长约30秒），返回的Awaitable已有结果，wait_for不能提前结束它
        """
    def async_logout(self) -> Awaitable[int]:
        """异步注销"""
    def task_list(self) -> list[object]:
        """列出异步任务"""
    def task_cancel(self, arg0: object, /) -> int:
        """取消异步任务"""
    def login(self) -> int:
        """登录，返回1表示登录成功，失败返回0，原因由last_error()以[错误码, 错误信息]给出"""
    def is_logined(self) -> int:
        """是否已经登录"""
    def is_closed(self) -> bool:
        """是否已经关闭连接"""
    def logout(self) -> int:
        """注销；此时仍在进行的登录随之结束，返回0，last_error()为[-1, "login cancelled by logout."]"""
    def set_callback(self, arg0: Callable[[str, Any], Any], /) -> None:
        """设置rdo2的回调函数

        Called with the command text and the parameters for a server request that names no
        registered procedure; its result is the reply."""
    def download_list(self, type: int, timeout: int = 0) -> Any:
        """按指定的类型下载列表

        [0, [[key, lastmodified, date?], ...]], or [code, message] on failure."""
    def download(self, type: int, key: str, crc: int = 0, timeout: int = 0) -> Any:
        """下载指定数据

        [0, {"data": bytes, "LastModified": int, "LastTime": datetime}], or [code, message]."""
    def upload(self, type: int, key: str, data: object, timeout: int = 0) -> Any:
        """上传数据

        [errorno], [errorno, message] or [0, reply table]; the types 0x6002 and 0x6003 are
        refused."""
    def remove(self, type: int, key: str, timeout: int = 0) -> Any:
        """删除指定数据

        [errorno], [errorno, message] or [0, reply table]."""
    def async_download_list(self, type: int, timeout: int = 0) -> Awaitable[Any]:
        """异步按指定的类型下载列表

        As download_list; without a login the text "not login"."""
    def async_download(self, type: int, key: str, crc: int = 0, timeout: int = 0) -> Awaitable[Any]:
        """异步下载指定数据

        As download; without a login the text "not login"."""
    def async_upload(self, type: int, key: str, data: object, timeout: int = 0) -> Awaitable[Any]:
        """异步上传数据"""
    def async_remove(self, type: int, key: str, timeout: int = 0) -> Awaitable[Any]:
        """异步删除指定数据"""
    def list_bgrun(self) -> list[Any]:
        """列出所有委托执行"""
    def stop_bgrun(self, arg0: float, /) -> int:
        """停止指定的委托执行任务"""
    def default_service(self, service: object = None) -> str:
        """指定、返回默认执行的服务节点"""
    def server_list(self) -> list[str]:
        """返回服务节点列表"""
    def TEST_disconnect(self) -> None: ...
    def TEST_block_ip(self, arg0: str, /) -> None: ...
    def last_error(self) -> list[Any]: ...
    @property
    def userConfig(self) -> str: ...

class VqResultValue:
    """返回结果类"""
    def __init__(self) -> None: ...
    def error(self) -> int:
        """返回0表示没有错误，否则出错了"""
    def cancelled(self) -> bool:
        """返回1表示已被取消"""
    def message(self) -> str:
        """返回相应错误信息"""
    def key(self) -> str:
        """返回任务关键字信息，配合Btatch类使用"""
    def value(self, parse_date: object = None) -> _ZolValue:
        """返回结果"""
    def dataframe(self) -> Any:
        """返回pandas的DataFrame对象，需要先安装pandas"""
    def stream_v1(self) -> bytes:
        """返回ZOL的流格式数据"""
    def stream(self) -> bytes:
        """返回ZOL的流格式数据"""
    def stn(self, precision: int = -1) -> bytes:
        """返回ZOL的STN格式数据"""
    def __getstate__(self) -> dict[str, Any]: ...
    def __setstate__(self, arg0: dict[str, Any], /) -> None: ...

class Iterator:
    """Batch的结果迭代器"""
    def __iter__(self) -> Iterator: ...
    def __next__(self) -> VqResultValue: ...

class Batch:
    """用于调度一系列函数执行"""
    def __init__(self, parallel: int = 5, reconnect: int = 0) -> None:
        """构造Batch对象"""
    def exec(self, client: Client, code: str, /, *, service: str = "", stock: str = "", cycle: str = "",
             time: object = None, rate: int = 0, rateday: object = None, nday: int = 0, precision: object = None,
             reportmode: object = None, emptymode: object = None, viewpoint: object = None,
             key: str = "") -> list[Any]:
        """调度执行任意代码。"""
    def call(self, client: Client, func: str, /, *args: Any, **kwargs: Any) -> list[Any]:
        """调度调用函数。"""
    def query(self, client: Client, *, stock: object, cycle: object, begin_time: object, end_time: object,
              rate: int = 0, rateday: object = None, precision: object = None, viewpoint: object = None,
              service: str = "", fields: object = None, key: str = "") -> list[Any]:
        """调度查询数据。"""
    def __iter__(self) -> Iterator: ...

class Task:
    """Batch类执行任务的标识"""
    def id(self) -> int:
        """任务整数类型ID"""
    def key(self, key: str = "") -> str:
        """设置或返回任务的关键字信息，可以用这个作标识"""

class Awaitable(Coroutine[Any, Any, _T_co], Generic[_T_co]):
    """异步操作的等待对象

    What an async_* method returns: await it, or hand it to asyncio.create_task; its result
    type is the parameter."""
    def __init__(self) -> None: ...
    def __iter__(self) -> Awaitable[_T_co]: ...
    def __await__(self) -> Generator[Any, None, _T_co]: ...
    def __next__(self) -> Any: ...
    def send(self, value: object) -> Any:
        """推进一步（与__next__相同，值被忽略）"""
    def throw(self, typ: object, val: object = None, tb: object = None) -> Any:
        """放弃异步操作并抛出给定的异常"""
    def close(self) -> None:
        """放弃异步操作"""

class AsyncClient:
    """异步客户端，包装一个Client，方法都是协程"""
    c: Client
    @overload
    def __init__(self) -> None:
        """构造函数：参数与Client的构造函数相同（按位置或按名字给出），建一个Client放在属性c里；不给参数则不建Client，也没有属性c。"""
    @overload
    def __init__(self, user: str, password: str, host: str, port: int) -> None: ...
    @overload
    def __init__(self, user: str, password: str, host: str, port: int, proxy_host: str, proxy_port: int) -> None: ...
    @overload
    def __init__(self, user: str, password: str, host: str, port: int, proxy_host: str, proxy_port: int,
                 proxy_user: str, proxy_password: str) -> None: ...
    @overload
    def __init__(self, url: str, user: str, password: str, proxy_host: str, proxy_port: int, proxy_user: str,
                 proxy_password: str) -> None: ...
    @overload
    def __init__(self, ini: str) -> None: ...
    def task_list(self) -> list[object]:
        """列出异步任务"""
    def task_cancel(self, t: object) -> int:
        """取消异步任务"""
    async def login(self) -> int:
        """异步登录用户"""
    async def logout(self) -> int:
        """异步注销用户"""
    async def exec(self, code: str, *, service: str = "", timeout: int = 0, bgrun: int = 0, stock: str = "",
                   cycle: str = "", time: object = None, rate: object = None, rateday: object = None,
                   nday: int = 0, precision: object = None, reportmode: object = None, emptymode: object = None,
                   viewpoint: object = None, resultname: str = "") -> VqResultValue:
        """异步执行任意代码，返回结果。"""
    async def call(self, __func: str, *args: Any, **kwargs: Any) -> VqResultValue:
        """异步调用函数并返回结果。"""
    async def query(self, stock: object, cycle: object, begin_time: object, end_time: object, rate: int = 0,
                    rateday: object = None, precision: object = None, viewpoint: object = None, service: str = "",
                    timeout: int = 0, fields: object = None) -> VqResultValue:
        """异步查询数据。"""
    async def admin(self, *args: Any, **kwargs: Any) -> str:
        """异步执行admin命令"""
    async def download_list(self, type: int, timeout: int = 0) -> Any:
        """异步按指定的类型下载列表"""
    async def download(self, type: int, key: str, ver: int = 0, timeout: int = 0) -> Any:
        """异步下载指定数据"""
    async def upload(self, type: int, key: str, data: object, timeout: int = 0) -> Any:
        """异步上传数据"""
    async def remove(self, type: int, key: str, timeout: int = 0) -> Any:
        """异步删除数据"""
